#include "workspace/hash.h"

#include <fmt/format.h>

namespace workspace {

uint64_t Fnv1Update(uint64_t hash, const void* data, size_t size) {
  // Each step depends on the previous one, so the speed is the latency of one multiply and one
  // xor per byte; unrolling only removes the loop overhead around that chain.
  const auto* p = static_cast<const unsigned char*>(data);
  const unsigned char* end = p + size;
  uint64_t h = hash;
  while (end - p >= 8) {
    h = (h * kFnv1Prime) ^ p[0];
    h = (h * kFnv1Prime) ^ p[1];
    h = (h * kFnv1Prime) ^ p[2];
    h = (h * kFnv1Prime) ^ p[3];
    h = (h * kFnv1Prime) ^ p[4];
    h = (h * kFnv1Prime) ^ p[5];
    h = (h * kFnv1Prime) ^ p[6];
    h = (h * kFnv1Prime) ^ p[7];
    p += 8;
  }
  while (p < end) h = (h * kFnv1Prime) ^ *p++;
  return h;
}

std::string FormatHash(uint64_t hash) { return fmt::format("{:x}", hash); }

}  // namespace workspace
