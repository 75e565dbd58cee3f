// One case of the tables that code an image with one side and decode it with
// the other: its shape, depth, interleave mode, NEAR and picture, and the name
// the case is listed under.
#ifndef JLSFILTER_TESTS_PEER_STREAM_CASE_H
#define JLSFILTER_TESTS_PEER_STREAM_CASE_H

#include <cstdint>
#include <ostream>
#include <string>

#include "../support/image.h"

namespace jlstest {

struct StreamCase {
    uint32_t width;
    uint32_t height;
    int components;
    int bits;
    int ilv;
    int nearValue;
    Pattern pattern;
};

inline std::string CaseName(const StreamCase &c) {
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "_" + (c.components == 1 ? "grey" : "rgb") +
           std::to_string(c.bits) + "_ilv" + std::to_string(c.ilv) + "_near" + std::to_string(c.nearValue) + "_" +
           PatternName(c.pattern);
}

inline void PrintTo(const StreamCase &c, std::ostream *out) { *out << CaseName(c); }

}  // namespace jlstest

#endif  // JLSFILTER_TESTS_PEER_STREAM_CASE_H
