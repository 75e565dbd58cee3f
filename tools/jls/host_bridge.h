// The tool in the toolkit's role: it drives the five exports with the records
// and callbacks the filter expects. Loads take the filter's direct row delivery
// and saves hand over the tool's own copy of the image, so that neither holds
// the image twice.
#ifndef JLS_TOOL_HOST_BRIDGE_H
#define JLS_TOOL_HOST_BRIDGE_H

#include <jlsfilter/jlsfilter.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace jls {

// What a call of the filter came to. status is the export's answer; when the
// tool itself stopped the call (a callback refusing, or the filter breaking its
// promises) detail says why and status may be the tool's own code.
struct FilterOutcome {
    int32_t status = StatusSuccess;
    std::string detail;
    bool ok() const { return status == StatusSuccess && detail.empty(); }
};

// Status the tool's callbacks answer when they stop a load or a save.
inline constexpr int32_t ToolCallbackStopped = -20000;

// Rows as the filter exchanges them: bitsPerPixel 8, 12 (packed grey), 16, 24
// or 48 (three 16-bit samples), rowBytes apart.
struct FilterRows {
    int32_t bitsPerPixel = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t rowBytes = 0;
};

// fltInfo on the named file, opened with HostOpen. opened is false (and the
// outcome a failure) when the file cannot be opened.
FilterOutcome QueryFileInfo(const std::u16string &name, FileInfoRecord &info, bool &opened);

// Receives a decoded row (rowBytes of the shape) and its index, top row first.
// It may throw: the load is then stopped and the exception rethrown.
using RowSink = std::function<void(const uint8_t *row, int32_t index)>;

// fltLoad of the named file with direct row delivery: every row goes to sink
// as the filter decodes it, so that no more than a few lines are held.
FilterOutcome LoadThroughFile(const std::u16string &name, const FilterRows &shape, const RowSink &sink);

// fltLoadBuffer of stream into rows (bitsWanted = the shape's depth), of the
// size JlsLoadBufferBytes gives for that stream shape. rows is left
// uninitialised until the filter writes it, so that memory is taken up only as
// far as lines are decoded.
FilterOutcome LoadThroughMemory(std::span<const uint8_t> stream, uint32_t bufferBytes, int32_t bitsWanted,
                                std::unique_ptr<uint8_t[]> &rows);

// Called with the rows the filter has fetched so far during a save.
using SaveProgressSink = std::function<void(int32_t rowsFetched)>;

// fltSave of rows (working memory: the filter may change them) into the named
// file, through the toolkit's prepareImage / getRows / releaseImage callbacks.
FilterOutcome SaveThroughFile(const std::u16string &name, const FilterRows &shape, std::span<uint8_t> rows,
                              int32_t nearValue, int32_t formatCode, const SaveProgressSink &progress);

// fltSaveBuffer of rows (working memory) into an output buffer of the size
// JlsSaveBufferOutputBytes gives; stream receives what was written.
FilterOutcome SaveThroughMemory(std::span<uint8_t> rows, const FilterRows &shape, int32_t nearValue,
                                int32_t formatCode, std::vector<uint8_t> &stream);

}  // namespace jls

#endif  // JLS_TOOL_HOST_BRIDGE_H
