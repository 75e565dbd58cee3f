// The peer JPEG-LS library, used as a black box through its public C interface:
// encode an Image to a stream and decode a stream to an Image. The peer takes and
// gives samples of up to 8 bits as bytes and wider samples as native 16-bit
// values, pixel-interleaved for ILV 1 and 2 and one plane per component for ILV 0;
// these wrappers hide that so callers always see Image's pixel order.
#ifndef JLSFILTER_TESTS_PEER_PEER_CODEC_H
#define JLSFILTER_TESTS_PEER_PEER_CODEC_H

#include <charls/charls.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/image.h"

namespace jlstest {

struct PeerPresets {
    int maxval = 0;  // 0 for each field keeps the peer's default
    int t1 = 0;
    int t2 = 0;
    int t3 = 0;
    int reset = 0;
};

struct PeerOptions {
    int ilv = 0;
    int nearValue = 0;
    std::optional<PeerPresets> presets;
    bool spiffHeader = false;  // an APP8 segment before the frame header
    std::string comment;       // a COM segment when not empty
    int colorTransform = 0;    // the peer's colour transformation option (0 none, 1 .. 3)
};

namespace detail {
struct EncoderDeleter {
    void operator()(charls_jpegls_encoder *encoder) const { charls_jpegls_encoder_destroy(encoder); }
};
struct DecoderDeleter {
    void operator()(charls_jpegls_decoder *decoder) const { charls_jpegls_decoder_destroy(decoder); }
};

// Samples in the peer's buffer order for the given interleave mode.
inline std::vector<uint8_t> PeerBuffer(const Image &image, int ilv) {
    const size_t count = image.samples.size();
    const size_t plane = static_cast<size_t>(image.width) * image.height;
    std::vector<uint8_t> buffer(count * static_cast<size_t>(image.sampleBytes()));
    for (size_t i = 0; i < count; ++i) {
        // ILV 0 with several components: component c's plane follows component c-1's.
        const size_t pixel = i / static_cast<size_t>(image.components);
        const size_t c = i % static_cast<size_t>(image.components);
        const size_t place = (ilv == 0 && image.components > 1) ? c * plane + pixel : i;
        if (image.bits <= 8) {
            buffer[place] = static_cast<uint8_t>(image.samples[i]);
        } else {
            std::memcpy(buffer.data() + 2 * place, &image.samples[i], 2);
        }
    }
    return buffer;
}

inline std::string PeerError(const char *step, charls_jpegls_errc error) {
    return std::string(step) + ": " + charls_get_error_message(error);
}

// The peer is not built with the sanitizers: a write of its outside the buffer
// it decodes into would go unseen until some other block is found broken, far
// from the input that did it. The buffer gets guard bytes on both sides,
// checked after every decode; a broken guard stops the process at once.
constexpr size_t GuardBytes = 256;
constexpr uint8_t GuardValue = 0xA5;

inline void CheckGuards(const std::vector<uint8_t> &guarded, size_t size) {
    const auto intact = [&](size_t from) {
        return std::all_of(guarded.begin() + static_cast<std::ptrdiff_t>(from),
                           guarded.begin() + static_cast<std::ptrdiff_t>(from + GuardBytes),
                           [](uint8_t byte) { return byte == GuardValue; });
    };
    if (intact(0) && intact(GuardBytes + size)) return;
    std::fprintf(stderr, "the peer wrote outside the %zu-byte buffer it decoded into\n", size);
    std::abort();
}
}  // namespace detail

// Encodes image with the peer; an empty result means failure, explained in *error.
inline std::vector<uint8_t> PeerEncode(const Image &image, const PeerOptions &options, std::string *error) {
    std::unique_ptr<charls_jpegls_encoder, detail::EncoderDeleter> encoder(charls_jpegls_encoder_create());
    std::string ignored;
    std::string &why = error ? *error : ignored;
    if (!encoder) {
        why = "peer encoder not created";
        return {};
    }
    charls_frame_info frame{image.width, image.height, image.bits, image.components};
    charls_jpegls_errc result = charls_jpegls_encoder_set_frame_info(encoder.get(), &frame);
    if (result == charls::jpegls_errc::success)
        result = charls_jpegls_encoder_set_interleave_mode(encoder.get(),
                                                           static_cast<charls_interleave_mode>(options.ilv));
    if (result == charls::jpegls_errc::success)
        result = charls_jpegls_encoder_set_near_lossless(encoder.get(), options.nearValue);
    if (result == charls::jpegls_errc::success && options.colorTransform != 0)
        result = charls_jpegls_encoder_set_color_transformation(
            encoder.get(), static_cast<charls_color_transformation>(options.colorTransform));
    if (result == charls::jpegls_errc::success && options.presets) {
        charls_jpegls_pc_parameters presets{options.presets->maxval, options.presets->t1, options.presets->t2,
                                            options.presets->t3, options.presets->reset};
        result = charls_jpegls_encoder_set_preset_coding_parameters(encoder.get(), &presets);
    }
    if (result != charls::jpegls_errc::success) {
        why = detail::PeerError("peer set-up", result);
        return {};
    }
    size_t capacity = 0;
    result = charls_jpegls_encoder_get_estimated_destination_size(encoder.get(), &capacity);
    if (result != charls::jpegls_errc::success) {
        why = detail::PeerError("peer size estimate", result);
        return {};
    }
    // The estimate does not always cover incompressible images.
    std::vector<uint8_t> stream(std::max(capacity, 2 * image.rawBytes()) + 4096 + options.comment.size());
    result = charls_jpegls_encoder_set_destination_buffer(encoder.get(), stream.data(), stream.size());
    if (result == charls::jpegls_errc::success && options.spiffHeader)
        result = charls_jpegls_encoder_write_standard_spiff_header(
            encoder.get(), image.components == 3 ? charls::spiff_color_space::rgb : charls::spiff_color_space::grayscale,
            charls::spiff_resolution_units::dots_per_inch, 72, 72);
    if (result == charls::jpegls_errc::success && !options.comment.empty())
        result = charls_jpegls_encoder_write_comment(encoder.get(), options.comment.data(), options.comment.size());
    const std::vector<uint8_t> pixels = detail::PeerBuffer(image, options.ilv);
    if (result == charls::jpegls_errc::success)
        result = charls_jpegls_encoder_encode_from_buffer(encoder.get(), pixels.data(), pixels.size(), 0);
    size_t written = 0;
    if (result == charls::jpegls_errc::success)
        result = charls_jpegls_encoder_get_bytes_written(encoder.get(), &written);
    if (result != charls::jpegls_errc::success) {
        why = detail::PeerError("peer encode", result);
        return {};
    }
    stream.resize(written);
    return stream;
}

// Decodes a stream with the peer into *image (pixel order); false on failure.
// A non-zero sampleLimit refuses, before the peer allocates or decodes, a frame of
// more samples than that: the peer is not safe on huge declared sizes, so callers
// that hand it arbitrary bytes keep it to shapes it handles.
inline bool PeerDecode(const uint8_t *stream, size_t length, Image *image, std::string *error,
                       size_t sampleLimit = 0) {
    std::unique_ptr<charls_jpegls_decoder, detail::DecoderDeleter> decoder(charls_jpegls_decoder_create());
    std::string ignored;
    std::string &why = error ? *error : ignored;
    if (!decoder) {
        why = "peer decoder not created";
        return false;
    }
    charls_jpegls_errc result = charls_jpegls_decoder_set_source_buffer(decoder.get(), stream, length);
    if (result == charls::jpegls_errc::success) result = charls_jpegls_decoder_read_header(decoder.get());
    charls_frame_info frame{};
    charls_interleave_mode ilv = charls::interleave_mode::none;
    if (result == charls::jpegls_errc::success) result = charls_jpegls_decoder_get_frame_info(decoder.get(), &frame);
    if (result == charls::jpegls_errc::success) result = charls_jpegls_decoder_get_interleave_mode(decoder.get(), &ilv);
    if (result == charls::jpegls_errc::success && sampleLimit != 0 &&
        static_cast<uint64_t>(frame.width) * frame.height * frame.component_count > sampleLimit) {
        why = "peer header: frame above the sample limit";
        return false;
    }
    size_t size = 0;
    if (result == charls::jpegls_errc::success)
        result = charls_jpegls_decoder_get_destination_size(decoder.get(), 0, &size);
    if (result != charls::jpegls_errc::success) {
        why = detail::PeerError("peer header", result);
        return false;
    }
    std::vector<uint8_t> guarded(size + 2 * detail::GuardBytes, detail::GuardValue);
    const uint8_t *buffer = guarded.data() + detail::GuardBytes;
    result = charls_jpegls_decoder_decode_to_buffer(decoder.get(), guarded.data() + detail::GuardBytes, size, 0);
    detail::CheckGuards(guarded, size);
    if (result != charls::jpegls_errc::success) {
        why = detail::PeerError("peer decode", result);
        return false;
    }
    *image = BlankImage(frame.width, frame.height, frame.component_count, frame.bits_per_sample);
    const size_t count = image->samples.size();
    const size_t plane = static_cast<size_t>(frame.width) * frame.height;
    for (size_t i = 0; i < count; ++i) {
        const size_t pixel = i / static_cast<size_t>(image->components);
        const size_t c = i % static_cast<size_t>(image->components);
        const size_t place = (ilv == charls::interleave_mode::none && image->components > 1) ? c * plane + pixel : i;
        if (image->bits <= 8) {
            image->samples[i] = buffer[place];
        } else {
            std::memcpy(&image->samples[i], buffer + 2 * place, 2);
        }
    }
    return true;
}

inline bool PeerDecode(const std::vector<uint8_t> &stream, Image *image, std::string *error) {
    return PeerDecode(stream.data(), stream.size(), image, error);
}

}  // namespace jlstest

#endif  // JLSFILTER_TESTS_PEER_PEER_CODEC_H
