// The kit's process-wide random generator and the random strings and ids made from it.
//
// Thread affinity: any thread; the generator is guarded by the kit's own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace talk_base {

// A source of random bytes.
class RandomGenerator {
 public:
  virtual ~RandomGenerator() = default;
  // Fills buf with len random bytes; false when the source failed.
  virtual bool Generate(void* buf, size_t len) = 0;
};

// Holds the process-wide generator: one pointer, on the heap.
struct RandomGeneratorHolder {
  RandomGenerator* generator = nullptr;
  ~RandomGeneratorHolder();  // tells the kit that the holder is gone
};

// The holder of the process-wide generator. Holder and generator (a cryptographic source) are
// made on the first call; every later call returns the same holder while it lives. Freeing the
// holder (kitext's FreeGlobalRandomGenerator) ends the kit's use of it: a later call makes a new
// holder and generator.
RandomGeneratorHolder* GlobalRandomGeneratorHolder();

// Fills *out with len characters of the base64 alphabet (RFC 4648: A-Z a-z 0-9 + /), each the
// character at a random byte modulo 64. False, with *out empty, when the source failed.
bool CreateRandomString(size_t len, std::string* out);
// A random 32-bit number; CreateRandomNonZeroId never returns 0.
uint32_t CreateRandomId();
uint32_t CreateRandomNonZeroId();
// Fills buf with random bytes; false when the source failed.
bool CreateRandomData(void* buf, size_t len);

}  // namespace talk_base
