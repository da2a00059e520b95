// The content hash of workspace files: 64-bit FNV-1 (multiply, then xor; not FNV-1a). Its text
// form is stored in impact data, so both the variant and the text must never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace workspace {

inline constexpr uint64_t kFnv1OffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr uint64_t kFnv1Prime = 0x100000001b3ULL;

// Continues a hash over more bytes; start from kFnv1OffsetBasis. Hashing a stream chunk by chunk
// gives the same value as hashing it in one piece.
uint64_t Fnv1Update(uint64_t hash, const void* data, size_t size);

// The hash of the bytes (cannot fail).
inline uint64_t Hash(std::string_view data) {
  return Fnv1Update(kFnv1OffsetBasis, data.data(), data.size());
}

// Lower-case hexadecimal without leading zeros ("cbf29ce484222325" for the empty input).
std::string FormatHash(uint64_t hash);

}  // namespace workspace
