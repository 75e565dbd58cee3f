/*
 * Gathers what can be known of a JPEG-LS stream without decoding its pixels, and prints it as text
 * or JSON. ExamineStream fills a StreamFacts from the codec's header calls and then, for samples
 * of 8 bits and more, from the filter's own file information, and stops when the two disagree. The
 * other StreamFacts methods only read that result: FilterShape derives the row geometry, Shape
 * passes it on for the writers, and Text and Json report the same facts in two forms.
 */
#include "stream_facts.h"

#include <cstdio>
#include <vector>

#include "tool_error.h"

namespace jls {
namespace {

// The headers usually fit in the first bytes; a stream with long segments
// before its scan is read further, up to the whole of it.
constexpr uint64_t FirstHeaderBytes = 65536;

const char *FormatCodeName(int32_t code) {
    switch (code) {
    case FormatJlsNonInterleaved: return "FormatJlsNonInterleaved";
    case FormatJlsLineInterleaved: return "FormatJlsLineInterleaved";
    case FormatJlsSampleInterleaved: return "FormatJlsSampleInterleaved";
    default: return "unknown";
    }
}

// Stops at the first zero unit or at the end of the array, so a name that fills the array needs no
// terminator. Units outside ASCII become '?'.
std::string FormatNameText(const FileInfoRecord &info) {
    std::string text;
    for (char16_t unit : info.formatName) {
        if (unit == 0) break;
        text.push_back(unit < 0x80 ? char(unit) : '?');
    }
    return text;
}

// Returns the first failing status, or success with the segments, parameters and comment filled
// in.
int32_t ReadHeaders(const NamedFile &input, StreamFacts &facts) {
    std::vector<uint8_t> head = ReadFileBytes(input, UINT64_MAX, FirstHeaderBytes);
    int32_t status = JlsCodecListSegments(head.data(), head.size(), &facts.segments);
    // Only a head of the full first size can have been cut short. A shorter one is already the
    // whole file, so its failure is final and reading again would not help.
    if (status != StatusSuccess && head.size() == FirstHeaderBytes) {
        head = ReadFileBytes(input, JLS_CODEC_MAX_STREAM_BYTES);
        status = JlsCodecListSegments(head.data(), head.size(), &facts.segments);
    }
    if (status == StatusSuccess) status = JlsCodecReadHeader(head.data(), head.size(), &facts.parameters);
    // The offset counts from the start of head, so the comment must be taken from the buffer that
    // was parsed last, and copied, as head goes when the function returns.
    if (status == StatusSuccess && facts.segments.commentLength > 0) {
        facts.comment.assign(head.begin() + ptrdiff_t(facts.segments.commentOffset),
                             head.begin() + ptrdiff_t(facts.segments.commentOffset + facts.segments.commentLength));
    }
    return status;
}

// "APP0 APP8", or "none".
std::string ApplicationList(uint32_t markers) {
    std::string list;
    for (int n = 0; n < 16; ++n) {
        // Bit n stands for APPn: markers 0x0101 give "APP0 APP8".
        if ((markers >> n & 1) == 0) continue;
        if (!list.empty()) list += ' ';
        list += "APP" + std::to_string(n);
    }
    return list;
}

// The comment as text: bytes outside printable ASCII shown as '?', a
// terminating zero dropped.
std::string CommentText(std::string comment) {
    while (!comment.empty() && comment.back() == '\0') comment.pop_back();
    // Line breaks and tabs are kept. The casts matter where char is signed: bytes from 0x80 up
    // would be negative and fail the second test.
    for (char &c : comment) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') c = '?';
        if (static_cast<unsigned char>(c) >= 0x7F) c = '?';
    }
    return comment;
}

// 1500000 raw bytes over 400000 coded give "3.750". Json() writes the result without quotes, so an
// empty file must give a number too and not the text of an infinity.
std::string Ratio(uint64_t raw, uint64_t coded) {
    if (coded == 0) return "0";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(raw) / double(coded));
    return text;
}

// Bytes of the image at whole bytes per sample, unpadded: what the ratio compares with.
uint64_t RawBytes(const JlsCodecParameters &p) {
    // The first factor is widened so that the whole product is computed in 64 bits.
    return uint64_t(p.width) * p.height * p.components * (p.precision <= 8 ? 1 : 2);
}

}  // namespace

std::string DescribeStatus(int32_t status) {
    const char *name = JlsStatusName(status);
    // A status without a name did not come from the filter's own list, so only its number can be
    // shown.
    if (name != nullptr) return std::string(name) + " (" + std::to_string(status) + "): " + JlsStatusReason(status);
    return "status " + std::to_string(status) + " (not one of the filter's own: a callback's or a kernel service's answer)";
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Does not return on failure: a file the filter cannot open ends with ExitUsage, a stream refused
// by the codec or the filter, or described differently by them, with ExitFailed.
StreamFacts ExamineStream(const NamedFile &input) {
    StreamFacts facts;
    const int32_t status = ReadHeaders(input, facts);
    if (status != StatusSuccess) Fail(ExitFailed, input.display, DescribeStatus(status));
    const JlsCodecParameters &p = facts.parameters;
    // The sizes are asked for a single row, since only the stride is needed. A tall image then
    // cannot push them beyond 32 bits, and the total is multiplied out in 64.
    JlsBufferSizes sizes;
    (void)JlsComputeBufferSizes(p.width, 1, p.components, p.precision, &sizes);
    facts.imageBytes = uint64_t(sizes.lineStride) * p.height;
    // The filter's loads take 8 bits and more; below, only the codec calls do.
    facts.filterReads = p.precision >= 8;
    // info stays at its initial values on this path, so Text and Json test filterReads before they
    // use it.
    if (!facts.filterReads) return facts;
    bool opened = false;
    const FilterOutcome outcome = QueryFileInfo(HostName(input), facts.info, opened);
    // Tested before the outcome, because a status means something about the stream only once the
    // file was opened.
    if (!opened) Fail(ExitUsage, input.display, "cannot open the file");
    if (!outcome.ok()) Fail(ExitFailed, input.display, DescribeStatus(outcome.status));
    if (uint32_t(facts.info.width) != p.width || uint32_t(facts.info.height) != p.height) {
        Fail(ExitFailed, input.display, "the filter reports a size other than the frame header's");
    }
    // FilterShape reads parameters and filterReads, so it can be called only now that both are
    // set. The depth it expects must be the one the filter reports, or rows would be read with the
    // wrong stride.
    const FilterRows rows = facts.FilterShape();
    if (facts.info.bitsPerPixel != rows.bitsPerPixel) {
        Fail(ExitFailed, input.display, "the filter reports " + std::to_string(facts.info.bitsPerPixel) +
                                            " bits per pixel for a frame of " + std::to_string(p.components) +
                                            " component(s) of " + std::to_string(p.precision) + " bits");
    }
    return facts;
}

FilterRows StreamFacts::FilterShape() const {
    const JlsCodecParameters &p = parameters;
    FilterRows rows;
    rows.width = int32_t(p.width);
    rows.height = int32_t(p.height);
    // Only 12-bit grey is packed; 12-bit colour uses 16 bits for each sample.
    const bool packed = filterReads && p.precision == 12 && p.components == 1;
    // Samples are rounded up to whole bytes: 12-bit RGB gives (12 + 7) / 8 = 2 bytes, times 3
    // components, times 8 = 48 bits. Grey of 10 bits gives 16.
    rows.bitsPerPixel = packed ? 12 : int32_t((p.precision + 7) / 8 * p.components * 8);
    JlsBufferSizes sizes;
    (void)JlsComputeBufferSizes(p.width, 1, p.components, p.precision, &sizes);
    rows.rowBytes = packed ? sizes.packedRowBytes : sizes.lineStride;
    return rows;
}

DecodedShape StreamFacts::Shape() const {
    DecodedShape shape;
    shape.width = parameters.width;
    shape.height = parameters.height;
    shape.components = parameters.components;
    shape.precision = parameters.precision;
    shape.maxval = parameters.maxval;
    // Depth and stride are taken from FilterShape, so that the writers and the filter agree on
    // where each row starts.
    const FilterRows rows = FilterShape();
    shape.packed12 = rows.bitsPerPixel == 12;
    shape.rowBytes = rows.rowBytes;
    return shape;
}

std::string StreamFacts::Text(const std::string &name, uint64_t fileBytes) const {
    const JlsCodecParameters &p = parameters;
    std::string text;
    auto line = [&text](const char *label, const std::string &value) {
        char head[32];
        // Labels are padded to 19 characters to line up the values. The longest label has 18, so
        // at least one space follows it.
        std::snprintf(head, sizeof head, "%-19s", label);
        text += head + value + "\n";
    };
    line("file:", name);
    line("file size:", std::to_string(fileBytes) + " bytes");
    line("width:", std::to_string(p.width));
    line("height:", std::to_string(p.height));
    if (filterReads) line("bits per pixel:", std::to_string(info.bitsPerPixel));
    line("bits per sample:", std::to_string(p.precision));
    // The cast keeps a size of 2 GiB or more from being printed as a negative number.
    if (filterReads) line("image size:", std::to_string(uint32_t(info.imageSize)) + " bytes");
    line("compression ratio:", Ratio(RawBytes(p), fileBytes));
    if (filterReads) {
        line("format code:", std::to_string(info.formatCode) + " (" + FormatCodeName(info.formatCode) + ")");
        line("format name:", FormatNameText(info));
        line("component code:", std::to_string(info.componentCode));
    } else {
        line("filter:", "the filter's loads take 8 bits and more: decoded through the codec calls");
    }
    line("precision P:", std::to_string(p.precision));
    line("components:", std::to_string(p.components));
    line("interleave ILV:", std::to_string(p.interleave));
    line("NEAR:", std::to_string(p.nearLossless));
    line("MAXVAL:", std::to_string(p.maxval));
    line("thresholds:", "T1 " + std::to_string(p.t1) + ", T2 " + std::to_string(p.t2) + ", T3 " + std::to_string(p.t3));
    line("RESET:", std::to_string(p.reset));
    line("preset parameters:", segments.presetSegments > 0 ? "from the stream" : "none (defaults)");
    const std::string applications = ApplicationList(segments.applicationMarkers);
    // The list is empty when no marker bit is set; the word "none" is supplied here.
    line("APPn segments:", applications.empty() ? "none" : applications);
    // The count is tested and not the length, so a comment segment with no text still gets its
    // line.
    if (segments.commentCount > 0) line("comment:", CommentText(comment));
    return text;
}

std::string StreamFacts::Json(const std::string &name, uint64_t fileBytes) const {
    const JlsCodecParameters &p = parameters;
    std::string json = "{\"file\": " + JsonString(name);
    // Each field brings its own leading comma, which is why the file name is written first by
    // hand. Values go in as they are, so strings must have passed through JsonString.
    auto field = [&json](const char *key, const std::string &value) { json += std::string(", \"") + key + "\": " + value; };
    auto number = [&field](const char *key, uint64_t value) { field(key, std::to_string(value)); };
    number("fileSize", fileBytes);
    number("width", p.width);
    number("height", p.height);
    number("bitsPerSample", p.precision);
    field("compressionRatio", Ratio(RawBytes(p), fileBytes));
    if (filterReads) {
        number("bitsPerPixel", uint32_t(info.bitsPerPixel));
        number("imageSize", uint32_t(info.imageSize));
        number("formatCode", uint32_t(info.formatCode));
        field("formatCodeName", JsonString(FormatCodeName(info.formatCode)));
        field("formatName", JsonString(FormatNameText(info)));
        number("componentCode", uint32_t(info.componentCode));
    }
    number("P", p.precision);
    number("components", p.components);
    number("ILV", p.interleave);
    number("NEAR", p.nearLossless);
    number("MAXVAL", p.maxval);
    number("T1", p.t1);
    number("T2", p.t2);
    number("T3", p.t3);
    number("RESET", p.reset);
    field("presetParameters", segments.presetSegments > 0 ? "true" : "false");
    std::string applications = "[";
    for (int n = 0; n < 16; ++n) {
        if ((segments.applicationMarkers >> n & 1) == 0) continue;
        // A length above 1 means that something already follows the bracket and a comma is due:
        // markers 0x0101 give ["APP0", "APP8"].
        applications += (applications.size() > 1 ? ", \"APP" : "\"APP") + std::to_string(n) + "\"";
    }
    field("applicationSegments", applications + "]");
    // null means no comment segment at all; an empty comment gives an empty string.
    field("comment", segments.commentCount > 0 ? JsonString(CommentText(comment)) : "null");
    return json + "}";
}

}  // namespace jls
