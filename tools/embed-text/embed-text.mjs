// What the build tools that compile a text into the program share: the text's bytes as rows of a
// C++ array, either as they are or as one Brotli stream that the program expands.

import zlib from 'node:zlib';

export function byteRows(data) {
  const rows = [];
  for (let i = 0; i < data.length; i += 20) {
    rows.push(Array.from(data.subarray(i, i + 20), (b) => `${b}`).join(','));
  }
  return rows.join(',\n');
}

// The text's bytes as one Brotli stream (best quality, the 22-bit window the page's files use),
// checked here by expanding it again, so that the program can rely on it.
export function brotliStream(bytes, tool) {
  const C = zlib.constants;
  const stream = zlib.brotliCompressSync(bytes, {
    params: {
      [C.BROTLI_PARAM_MODE]: C.BROTLI_MODE_TEXT,
      [C.BROTLI_PARAM_QUALITY]: C.BROTLI_MAX_QUALITY,
      [C.BROTLI_PARAM_LGWIN]: 22,
      [C.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
  if (!zlib.brotliDecompressSync(stream).equals(bytes)) throw new Error(`${tool}: Brotli round trip failed`);
  return stream;
}

// C++ for inside an unnamed namespace: the stream of `bytes` and `std::string expand_<name>()`,
// which answers the text. The source needs <brotli/decode.h>, <cstdint>, <cstdlib> and <string>.
export function brotliExpander(name, bytes, tool) {
  const stream = brotliStream(bytes, tool);
  return `// The text as one Brotli stream: ${stream.length} bytes that expand to ${bytes.length}.
constexpr std::uint8_t ${name}_stream[${stream.length}] = {
${byteRows(stream)}};
constexpr std::size_t ${name}_size = ${bytes.length};

std::string expand_${name}() {
    std::string text(${name}_size, '\\0');
    std::size_t size = text.size();
    // The stream was expanded once when the program was built; here only the decoder's own
    // allocation can fail, and running out of memory ends the process.
    if (BrotliDecoderDecompress(sizeof ${name}_stream, ${name}_stream, &size,
                                reinterpret_cast<std::uint8_t*>(text.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != ${name}_size) {
        std::abort();
    }
    return text;
}`;
}
