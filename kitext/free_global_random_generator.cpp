#include "kitext/free_global_random_generator.h"

#include <utility>

#include "platform/kit/random.h"

void FreeGlobalRandomGenerator() {
  talk_base::RandomGeneratorHolder* holder = talk_base::GlobalRandomGeneratorHolder();
  talk_base::RandomGenerator* generator = std::exchange(holder->generator, nullptr);
  delete generator;
  holder = talk_base::GlobalRandomGeneratorHolder();
  if (holder != nullptr) {
    delete holder->generator;
    delete holder;
  }
}
