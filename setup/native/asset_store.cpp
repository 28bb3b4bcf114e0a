/*
 * Looks files and script hashes up in the compiled page tables. get binary-searches the file
 * table, which must be sorted by key, and decodes the matching Brotli stream afresh through
 * brotli_decode. brotli_decode decompresses into a buffer that doubles whenever the decoder asks
 * for more output. script_hashes joins the shared hash list with the hashes of one page.
 */
#include "asset_store.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace tovarine::setup {

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
    // The unique_ptr's deleter destroys the decoder on every return path, including the failure
    // returns.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;

    // Presized to the stored length and grown as the output needs.
    std::vector<std::uint8_t> out(std::max<std::size_t>(stream.size(), 64));
    std::size_t written = 0;
    const std::uint8_t* next_in = stream.data();
    std::size_t avail_in = stream.size();
    for (;;) {
        // The output pointers are recomputed from data() on each pass, because resize below may
        // move the buffer.
        std::uint8_t* next_out = out.data() + written;
        std::size_t avail_out = out.size() - written;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // The decoder lowers avail_out as it writes, so the bytes written so far are the buffer
        // size minus what is left.
        written = out.size() - avail_out;
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                out.resize(written);
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                out.resize(out.size() * 2);
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stored bytes end before the stream
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::nullopt;
        }
    }
}

std::optional<std::vector<std::uint8_t>> AssetStore::get(std::string_view key) const {
    // lower_bound finds the first entry whose key is not less than the one sought, comparing bytes
    // as string_view does.
    const auto it =
        std::lower_bound(files_.begin(), files_.end(), key,
                         [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    // lower_bound may stop on a larger key, so the key is checked for an exact match.
    if (it == files_.end() || it->key != key) return std::nullopt;
    return brotli_decode(it->stored);
}

std::vector<ScriptHash> AssetStore::script_hashes(std::string_view page) const {
    // Every entry for this page is appended in table order, after the shared list.
    std::vector<ScriptHash> out(script_hashes_.begin(), script_hashes_.end());
    for (const auto& entry : page_hashes_) {
        if (entry.page == page) out.insert(out.end(), entry.hashes.begin(), entry.hashes.end());
    }
    return out;
}

}  // namespace tovarine::setup
