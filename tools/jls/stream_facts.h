// What the tool learns about a JPEG-LS file before decoding it: the filter's
// own report (fltInfo) and the coding parameters the codec reads from its
// headers, checked against each other.
#ifndef JLS_TOOL_STREAM_FACTS_H
#define JLS_TOOL_STREAM_FACTS_H

#include <jlsfilter/codec.h>
#include <jlsfilter/jlsfilter.h>

#include <cstdint>
#include <string>

#include "file_io.h"
#include "host_bridge.h"
#include "image_writers.h"

namespace jls {

struct StreamFacts {
    FileInfoRecord info{};
    JlsCodecParameters parameters{};
    JlsCodecSegments segments{};
    std::string comment;      // the first COM segment's text
    uint64_t imageBytes = 0;  // the decoded image in the codec's layout
    bool filterReads = true;  // the filter's loads take the stream (P of 8 and more)

    // The rows the filter delivers: packed 12-bit grey, else whole bytes a sample.
    FilterRows FilterShape() const;
    DecodedShape Shape() const;

    std::string Text(const std::string &name, uint64_t fileBytes) const;
    std::string Json(const std::string &name, uint64_t fileBytes) const;
};

// Reads the headers of the named file through the codec and, for the
// precisions its loads take, the filter; exit 1 naming the status when either
// refuses the stream, exit 2 when the file cannot be opened.
StreamFacts ExamineStream(const NamedFile &input);

// "StatusNoCodedData (-62): reason", or the number of a status not in the list.
std::string DescribeStatus(int32_t status);

std::string JsonString(const std::string &text);

}  // namespace jls

#endif  // JLS_TOOL_STREAM_FACTS_H
