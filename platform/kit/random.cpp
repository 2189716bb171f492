#include "platform/kit/random.h"

#include <cryptopp/osrng.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/kit/testing_hooks.h"

namespace talk_base {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The operating system's cryptographic generator, through Crypto++'s auto-seeded pool.
class CryptoRandomGenerator : public RandomGenerator {
 public:
  bool Generate(void* buf, size_t len) override {
    try {
      if (!m_pool) {
        m_pool = std::make_unique<CryptoPP::AutoSeededRandomPool>();
      }
      m_pool->GenerateBlock(static_cast<CryptoPP::byte*>(buf), len);
      return true;
    } catch (const CryptoPP::Exception&) {
      return false;
    }
  }

 private:
  std::unique_ptr<CryptoPP::AutoSeededRandomPool> m_pool;
};

// Guards the holder pointer and every use of the generator.
std::mutex g_mutex;
RandomGeneratorHolder* g_holder = nullptr;
bool g_created = false;

RandomGeneratorHolder* HolderLocked() {
  if (!g_created) {
    g_holder = new RandomGeneratorHolder;
    g_holder->generator = new CryptoRandomGenerator;
    g_created = true;
  }
  return g_holder;
}

// A non-zero number when the random source has failed: bits of the clock.
uint32_t FallbackId() {
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto value = static_cast<uint32_t>(ticks ^ (ticks >> 32));
  return value != 0 ? value : 1;
}

}  // namespace

RandomGeneratorHolder::~RandomGeneratorHolder() {
  std::lock_guard lock(g_mutex);
  if (g_holder == this) {
    g_holder = nullptr;
    g_created = false;
  }
}

RandomGeneratorHolder* GlobalRandomGeneratorHolder() {
  std::lock_guard lock(g_mutex);
  return HolderLocked();
}

bool CreateRandomData(void* buf, size_t len) {
  std::lock_guard lock(g_mutex);
  RandomGenerator* generator = HolderLocked()->generator;
  return generator != nullptr && generator->Generate(buf, len);
}

bool CreateRandomString(size_t len, std::string* out) {
  out->clear();
  if (kit::testing::ShouldFail(kit::testing::Failure::kRandomString)) {
    return false;
  }
  std::string bytes(len, '\0');
  if (!CreateRandomData(bytes.data(), len)) {
    return false;
  }
  out->reserve(len);
  for (char byte : bytes) {
    out->push_back(kBase64Alphabet[static_cast<unsigned char>(byte) % 64]);
  }
  return true;
}

uint32_t CreateRandomId() {
  uint32_t id = 0;
  if (!CreateRandomData(&id, sizeof(id))) {
    return FallbackId();
  }
  return id;
}

uint32_t CreateRandomNonZeroId() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    uint32_t id = 0;
    if (!CreateRandomData(&id, sizeof(id))) {
      break;
    }
    if (id != 0) {
      return id;
    }
  }
  return FallbackId();
}

}  // namespace talk_base
