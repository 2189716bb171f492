#include "platform/kit/ref_count.h"

#include <gtest/gtest.h>

namespace {

// Counts its destructions in a counter the test owns.
class Probe : public talk_base::RefCountInterface {
 public:
  explicit Probe(int* destroyed) : m_destroyed(destroyed) {}

 protected:
  ~Probe() override { ++*m_destroyed; }

 private:
  int* m_destroyed;
};

using ProbeObject = talk_base::RefCountedObject<Probe>;

TEST(RefCountTest, LastReleaseDeletesAndCountsAreReturned) {
  int destroyed = 0;
  auto* probe = new ProbeObject(&destroyed);
  EXPECT_EQ(probe->AddRef(), 1);
  EXPECT_EQ(probe->AddRef(), 2);
  EXPECT_EQ(probe->Release(), 1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(probe->Release(), 0);
  EXPECT_EQ(destroyed, 1);
}

TEST(ScopedRefptrTest, SelfAssignmentKeepsTheObject) {
  int destroyed = 0;
  talk_base::scoped_refptr<ProbeObject> handle(new ProbeObject(&destroyed));
  ProbeObject* raw = handle.get();
  handle = raw;  // the only reference: added first, so the release cannot free it
  EXPECT_EQ(destroyed, 0);
  const auto& same = handle;
  handle = same;
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(handle.get(), raw);
  handle = nullptr;
  EXPECT_EQ(destroyed, 1);
}

TEST(ScopedRefptrTest, StoringReplacesCopiesShareAndMovesTransfer) {
  int first_destroyed = 0;
  int second_destroyed = 0;
  talk_base::scoped_refptr<ProbeObject> a(new ProbeObject(&first_destroyed));
  talk_base::scoped_refptr<ProbeObject> b = a;
  a = new ProbeObject(&second_destroyed);
  EXPECT_EQ(first_destroyed, 0);  // b still holds it
  b = a;
  EXPECT_EQ(first_destroyed, 1);
  talk_base::scoped_refptr<ProbeObject> c(std::move(a));
  EXPECT_EQ(a.get(), nullptr);
  b = nullptr;
  EXPECT_EQ(second_destroyed, 0);
  c = std::move(b);  // c's object loses its last handle
  EXPECT_EQ(second_destroyed, 1);
  EXPECT_FALSE(c);
}

TEST(ScopedRefptrTest, ReleaseHandsTheReferenceToTheCaller) {
  int destroyed = 0;
  talk_base::scoped_refptr<ProbeObject> handle(new ProbeObject(&destroyed));
  ProbeObject* raw = handle.release();
  EXPECT_FALSE(handle);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(raw->Release(), 0);
  EXPECT_EQ(destroyed, 1);
}

TEST(ScopedRefptrTest, ConvertsToAHandleOfTheBase) {
  int destroyed = 0;
  talk_base::scoped_refptr<ProbeObject> derived(new ProbeObject(&destroyed));
  talk_base::scoped_refptr<Probe> base = derived;
  derived = nullptr;
  EXPECT_EQ(destroyed, 0);
  base = nullptr;
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
