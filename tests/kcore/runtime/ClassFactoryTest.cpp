/*
 * Checks a factory that maps exact names to shared creator objects and builds Shape objects from
 * them. The tests register creators, call Create or Find by name, and compare the concrete type
 * through Name and the forwarded argument through size. Create returns plain pointers that the
 * caller owns, so the results go into unique_ptr.
 */
#include "kcore/runtime/ClassFactory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using KCORE::ClassFactory;
using KCORE::ClassFactoryFunctor;

// The virtual destructor is required because the tests delete the concrete shapes through pointers
// to this base.
struct Shape {
  virtual ~Shape() = default;
  virtual std::string Name() const = 0;
  int size = 0;
};
struct Square : Shape {
  explicit Square(int s) { size = s; }
  std::string Name() const override { return "Square"; }
};
struct Circle : Shape {
  explicit Circle(int s) { size = s; }
  std::string Name() const override { return "Circle"; }
};
struct Unknown : Shape {
  Unknown(int s, std::string n) : name(std::move(n)) { size = s; }
  std::string Name() const override { return "Unknown:" + name; }
  std::string name;
};

using Factory = ClassFactory<Shape*(int)>;

// A creator that counts its own destruction.
struct CountingCreator : ClassFactoryFunctor<Shape*(int)> {
  explicit CountingCreator(int* destroyed) : destroyed_(destroyed) {}
  // Runs when the last owner lets go of the creator, so the counter has to outlive the factories
  // that hold it.
  ~CountingCreator() override { ++*destroyed_; }
  Shape* Create(int s) override { return new Circle(s); }
  int* destroyed_;
};

TEST(ClassFactoryTest, CreatesByExactNameOnly) {
  Factory f;
  f.Register<Square>("Square");
  f.Register<Circle>("Circle");
  std::unique_ptr<Shape> s(f.Create(4, "Square"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Name(), "Square");
  EXPECT_EQ(s->size, 4);
  // A wrong case, a namespace prefix, a shortened name, an empty name and null are all plain
  // misses. The cast on nullptr gives the list a single element type; without it the loop would
  // not compile.
  for (const char* miss : {"square", "KCORE::Square", "Squar", "", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(f.Find(miss), nullptr) << (miss ? miss : "null");
  }
  EXPECT_EQ(f.Create(1, "Triangle"), nullptr);
  EXPECT_EQ(f.Size(), 2u);
}

TEST(ClassFactoryTest, SecondRegistrationKeepsTheFirstCreator) {
  int destroyed = 0;  // outlives the factory, whose end destroys the first creator
  Factory f;
  f.Insert("Audio", Factory::FunctorPtr(new CountingCreator(&destroyed)));
  auto* first = f.Find("Audio");
  // Insert takes ownership even when it refuses the name, so the rejected creator is destroyed
  // right away and the caller has nothing to free.
  EXPECT_FALSE(f.Insert("Audio", Factory::FunctorPtr(new CountingCreator(&destroyed))));
  EXPECT_EQ(destroyed, 1);  // the second creator is gone already
  EXPECT_EQ(f.Find("Audio"), first);
  EXPECT_EQ(f.Size(), 1u);
}

TEST(ClassFactoryTest, DefaultAndFallbackCreators) {
  Factory f;
  EXPECT_EQ(f.Create(1, nullptr), nullptr);  // no default creator
  f.SetDefault(Factory::FunctorPtr(new KCORE::ClassFactoryFunctorDefault<Square, Shape*(int)>()));
  std::unique_ptr<Shape> d(f.Create(2, nullptr));
  EXPECT_EQ(d->Name(), "Square");
  // A null name goes to the default creator and an unknown name to the fallback, which also
  // receives the name. Neither counts towards Size.
  f.SetFallback([](int s, const char* name) -> Shape* { return new Unknown(s, name); });
  std::unique_ptr<Shape> u(f.Create(3, "Hexagon"));
  EXPECT_EQ(u->Name(), "Unknown:Hexagon");
  EXPECT_EQ(f.Size(), 0u);
}

TEST(ClassFactoryTest, CopySharesCreatorsAndClearKeepsTheOther) {
  Factory a;
  Factory b;
  a.Register<Square>("Square");
  a.Register<Circle>("Circle");
  b.Register<Circle>("Other");
  // Assignment replaces the old contents, so Other is gone, and shares the creators instead of
  // cloning them, so both factories return the same pointer.
  b = a;
  EXPECT_EQ(b.Size(), 2u);
  EXPECT_EQ(b.Find("Other"), nullptr);
  EXPECT_EQ(b.Find("Square"), a.Find("Square"));
  const Factory& same = b;
  b = same;  // self-copy keeps everything
  EXPECT_EQ(b.Size(), 2u);
  // Clearing a gives up only its share of the creators, so b can still build from them, and a can
  // be filled again.
  a.Clear();
  EXPECT_EQ(a.Size(), 0u);
  EXPECT_EQ(a.BucketCount(), 61u);
  std::unique_ptr<Shape> s(b.Create(1, "Square"));
  EXPECT_EQ(s->Name(), "Square");
  a.Register<Circle>("Circle");
  EXPECT_NE(a.Find("Circle"), nullptr);
}

TEST(ClassFactoryTest, ManyNamesStayFindableInFixedBuckets) {
  Factory f;
  // The table does not grow: 1000 names in 61 buckets is about 16 per bucket, so lookup depends on
  // comparing names within a bucket.
  for (int i = 0; i < 1000; ++i) f.Register<Square>(("Class" + std::to_string(i)).c_str());
  EXPECT_EQ(f.BucketCount(), 61u);
  EXPECT_EQ(f.Size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_NE(f.Find(("Class" + std::to_string(i)).c_str()), nullptr);
}

TEST(ClassFactoryTest, StateFactoryKeepsInitialAndFinalCreators) {
  KCORE::StateFactory<Shape*(int)> f;
  using F = KCORE::StateFactory<Shape*(int)>;
  f.SetInitialStateCreator(F::FunctorPtr(new F::InitialStateFunctor<Square>()));
  f.SetFinalStateCreator(F::FunctorPtr(new F::FinalStateFunctor<Circle>()));
  // The initial and final creators live outside the name table, which is what Clear empties.
  f.Clear();  // the two creators are not touched
  std::unique_ptr<Shape> i(f.GetInitialStateCreator()->Create(1));
  std::unique_ptr<Shape> e(f.GetFinalStateCreator()->Create(1));
  EXPECT_EQ(i->Name(), "Square");
  EXPECT_EQ(e->Name(), "Circle");
}

}  // namespace
