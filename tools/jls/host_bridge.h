// The tool in the toolkit's role: it drives the five exports with the records,
// callbacks and bitmaps the filter expects, using the kernel stand-in's file and
// bitmap services.
#ifndef JLS_TOOL_HOST_BRIDGE_H
#define JLS_TOOL_HOST_BRIDGE_H

#include <jlsfilter/jlsfilter.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pixel_rows.h"

namespace jls {

// What a call of the filter came to. status is the export's answer; when the
// tool itself stopped the call (a callback refusing, a bitmap service failing,
// or the filter breaking its promises) detail says why and status may be the
// tool's own code.
struct FilterOutcome {
    int32_t status = StatusSuccess;
    std::string detail;
    bool ok() const { return status == StatusSuccess && detail.empty(); }
};

// Status the tool's callbacks answer when they stop a load or a save.
inline constexpr int32_t ToolCallbackStopped = -20000;

// fltInfo on the named file, opened with HostOpen. opened is false (and the
// outcome a failure) when the file cannot be opened.
FilterOutcome QueryFileInfo(const std::u16string &name, FileInfoRecord &info, bool &opened);

// Receives a decoded row (rowBytes of the layout) and its index, top row first.
// It may throw: the load is then stopped and the exception rethrown.
using RowSink = std::function<void(const uint8_t *row, int32_t index)>;

// fltLoad of the named file with direct row delivery: every row goes to sink
// as the filter decodes it, so that no more than a few lines are held.
FilterOutcome LoadThroughFile(const std::u16string &name, const RowLayout &layout, const RowSink &sink);

// fltLoadBuffer of stream into rows of the layout (bits wanted = its depth).
// rows is left uninitialised until the filter writes it, so that memory is
// taken up only as far as lines are decoded: a small hostile stream announcing
// a huge image fails before it has touched more than its first lines.
FilterOutcome LoadThroughMemory(std::span<const uint8_t> stream, const RowLayout &layout,
                                std::unique_ptr<uint8_t[]> &rows);

// fltSave of rows of the layout into the named file, through the toolkit's
// prepareImage / getRows / releaseImage callbacks.
FilterOutcome SaveThroughFile(const std::u16string &name, const RowLayout &layout,
                              std::span<const uint8_t> rows, int32_t nearValue, int32_t formatCode);

// fltSaveBuffer of rows (working memory: the filter may reorder them) into an
// output buffer of the image's padded size; stream receives what was written.
FilterOutcome SaveThroughMemory(std::vector<uint8_t> &rows, const RowLayout &layout, int32_t nearValue,
                                int32_t formatCode, std::vector<uint8_t> &stream);

}  // namespace jls

#endif  // JLS_TOOL_HOST_BRIDGE_H
