/*
 * Drives a local upgrade store through purchases, sales, refreshes and restocks, checking money,
 * inventory, garage and shelves against the callback's result. An operation changes the stock when
 * it is called, but its result waits in a queue until Update or DeliverOne hands it out. Most
 * tests go through Run, which performs one operation, ticks the store once and returns what the
 * callback received. The store, career and parts database are shared by the steps of a test, so
 * later steps depend on the money and stock that earlier ones left behind.
 */
#include "kgame/career/UpgradeStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CareerTestSupport.h"
#include "kcore/time/FrameRecord.h"

namespace {

using KCORE::String;

// The base fixture is set up first, then the career is started, then the store is made. A new
// career owns exactly one car, which the last-car refusal and the later garage counts rely on.
class UpgradeStoreTest : public careertest::CareerFixture {
 protected:
  void SetUp() override {
    CareerFixture::SetUp();
    MakeCareer().StartNewCareer();
    MakeStore();
  }
  struct Outcome {
    bool success = false;
    std::string message;
    // Separates a result that never arrived from a refusal, since both leave success false.
    int calls = 0;
  };
  // Runs one operation and delivers its result.
  template <class Op>
  Outcome Run(Op op) {
    // The callback holds a reference to this local, so the result must be delivered before Run
    // returns.
    Outcome out;
    const KGAME::StoreCallback callback = [&out](bool success, const String& message) {
      out.success = success;
      out.message = message.c_str();
      ++out.calls;
    };
    op(callback);
    // Exactly one result may be pending, so the queue has to be empty on entry. A leftover would
    // fail here, before it could be confused with this operation's result.
    EXPECT_EQ(store_->GetQueuedCount(), 1u);
    KENGINE::FrameRecord frame{};
    store_->Update(frame);
    EXPECT_EQ(out.calls, 1);
    return out;
  }
  KGAME::CareerWrapper& Wrapper() { return *career_->GetCurrentWrapper(); }
  KGAME::CarUpgradePart Part(const char* name, int price) {
    // Works on a copy, so the new price stays out of the database. The lookup is dereferenced
    // unchecked, so the name must exist there.
    KGAME::CarUpgradePart part = *database_.FindPart(String(name));
    part.Price = price;
    return part;
  }
  // Everything a refusal must leave as it was.
  std::string State() {
    // Inventory and garage are recorded by name and order, the three shelves by count only.
    std::string s = std::to_string(career_->GetMoney()) + "|";
    for (const auto& p : Wrapper().inventory.parts) s += std::string(p.Name.c_str()) + ",";
    s += "|";
    for (const auto* slot : Wrapper().GetOwnedCars()) s += std::string(slot->car.id.c_str()) + ",";
    s += "|" + std::to_string(store_->parts.Size()) + "," + std::to_string(store_->bundles.Size()) + "," +
         std::to_string(store_->cars.Size());
    return s;
  }
};

TEST_F(UpgradeStoreTest, EveryRefusalSaysWhyAndChangesNothing) {
  store_->parts.Add(Part("semislick", 20000));
  KGAME::CarUpgradeBundle bundle;
  // The parts cost 120 + 80 + 55 = 255, one more than the 254 set below, so this refusal sits
  // right at the limit.
  bundle.Name = "pricey";
  bundle.Parts.PushBack(Part("sport_cams", 120));
  bundle.Parts.PushBack(Part("semislick", 80));
  bundle.Parts.PushBack(Part("close_ratio", 55));
  store_->bundles.PushBack(bundle);
  KGAME::CareerCarInfo car = *career_->FindCarByCareerPath(String("Data.Career.EarlyAccess.Cars.Wagon.Family"));
  car.id = "Wagon_Family_0";
  car.price = 50000;
  store_->cars.PushBack(car);
  career_->MoneyProperty().Set(254);

  using Op = std::function<void(const KGAME::StoreCallback&)>;
  struct Case {
    const char* what;
    Op op;
    const char* message;
  };
  KGAME::LocalCarUpgradeStore& s = *store_;
  // The order of checks matters in the last case: with one car owned, the last-car refusal wins
  // even though the id is unknown.
  const Case cases[] = {
      {"unknown part", [&](auto& cb) { s.BuyPart("turbo", cb); }, "No such part available"},
      {"part too dear", [&](auto& cb) { s.BuyPart("semislick", cb); }, "Not enough money"},
      {"part not owned", [&](auto& cb) { s.SellPart("semislick", cb); }, "Can't sell a part you don't have"},
      {"unknown bundle", [&](auto& cb) { s.BuyBundle("stock", cb); }, "Store does not have that bundle"},
      {"bundle of 255 with 254", [&](auto& cb) { s.BuyBundle("pricey", cb); }, "Can't afford to pay $255"},
      {"unknown car", [&](auto& cb) { s.BuyCar("Coupe_Street", cb); }, "Store does not have that car"},
      {"car too dear", [&](auto& cb) { s.BuyCar("Wagon_Family_0", cb); }, "Can't afford to pay $50000"},
      {"only car, wrong id", [&](auto& cb) { s.SellCar("nothing", cb); }, "Can't sell last car"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = State();
    const Outcome out = Run(c.op);
    EXPECT_FALSE(out.success);
    EXPECT_EQ(out.message, c.message);
    EXPECT_EQ(State(), before);
  }
  // Two owned cars: an id that is none of them.
  Wrapper().AddCar(car);
  {
    const std::string before = State();
    const Outcome out = Run([&](auto& cb) { s.SellCar("Coupe_Street_9", cb); });
    EXPECT_FALSE(out.success);
    EXPECT_EQ(out.message, "You don't own that car");
    EXPECT_EQ(State(), before);
  }
  // Five owned cars: full, whatever the money.
  while (Wrapper().GetOwnedCars().size() < 5) Wrapper().AddCar(car);
  // Far above the car's price of 50000, so only the garage limit can cause the refusal.
  career_->MoneyProperty().Set(1000000);
  {
    const std::string before = State();
    const Outcome out = Run([&](auto& cb) { s.BuyCar("Wagon_Family_0", cb); });
    EXPECT_FALSE(out.success);
    EXPECT_EQ(out.message, "Your garage is full");
    EXPECT_EQ(State(), before);
  }
  // Refresh and restock always succeed, silently.
  for (Op op : {Op([&](auto& cb) { s.Refresh(cb); }), Op([&](auto& cb) { s.Restock(cb); })}) {
    const Outcome out = Run(op);
    EXPECT_TRUE(out.success);
    EXPECT_EQ(out.message, "");
  }
}

TEST_F(UpgradeStoreTest, PurchasesAndSalesMoveMoneyPartsAndCars) {
  KGAME::LocalCarUpgradeStore& s = *store_;
  // A part that costs exactly the money: bought, 0 left, the next refused.
  career_->MoneyProperty().Set(1400);
  s.parts.Add(Part("semislick", 1400));
  // Costs the least possible amount, which is still too much once the first purchase has left 0.
  s.parts.Add(Part("straight_pipe", 1));
  EXPECT_TRUE(Run([&](auto& cb) { s.BuyPart("semislick", cb); }).success);
  EXPECT_EQ(career_->GetMoney(), 0);
  EXPECT_NE(Wrapper().inventory.FindByName("semislick"), nullptr);
  EXPECT_EQ(s.parts.FindByName("semislick"), nullptr);
  EXPECT_EQ(Run([&](auto& cb) { s.BuyPart("straight_pipe", cb); }).message, "Not enough money");

  // Selling: the catalogue price scaled by durability, times the factor.
  struct Sale {
    int catalogue;
    float factor;
    // The fraction is dropped, not rounded: 1000 * 0.5 gives 500, while 3 * 0.2 = 0.6 gives 0.
    int credited;
  } const sales[] = {{1000, 0.5f, 500}, {3, 0.2f, 0}};
  for (const Sale& sale : sales) {
    SCOPED_TRACE(sale.catalogue);
    Set("Data.Career.SellPriceFactor", sale.factor);
    database_.Rebuild();
    // Patched after Rebuild, through a fresh lookup, so the price lands in the rebuilt database.
    // The inventory copy added below then carries it too.
    const_cast<KGAME::CarUpgradePart*>(database_.FindPart(String("ventilated_discs")))->Price = sale.catalogue;
    Wrapper().inventory.Clear();
    Wrapper().inventory.Add(*database_.FindPart(String("ventilated_discs")));
    const int before = career_->GetMoney();
    EXPECT_TRUE(Run([&](auto& cb) { s.SellPart("ventilated_discs", cb); }).success);
    EXPECT_EQ(career_->GetMoney() - before, sale.credited);
    EXPECT_EQ(Wrapper().inventory.Size(), 0u);
    // Back in the stock, and it can be bought back by name.
    ASSERT_NE(s.parts.FindByName("ventilated_discs"), nullptr);
    // Exactly the catalogue price, so buying back fails if the returned part costs any more than
    // that.
    career_->MoneyProperty().Set(sale.catalogue);
    EXPECT_TRUE(Run([&](auto& cb) { s.BuyPart("ventilated_discs", cb); }).success);
    EXPECT_EQ(Wrapper().inventory.Size(), 1u);
  }

  // A bundle adds its parts in order; a car lands in the garage and is paid;
  // selling it credits half its price.
  career_->MoneyProperty().Set(100000);
  // The sales loop left the factor at 0.2, which would spoil the half-price check below.
  Set("Data.Career.SellPriceFactor", 0.5f);
  // A copy, because the purchase empties the shelf while the part count is still needed
  // afterwards.
  KGAME::CarUpgradeBundle bundle = *database_.FindBundle(String("track_day"));
  s.bundles.PushBack(bundle);
  Wrapper().inventory.Clear();
  EXPECT_TRUE(Run([&](auto& cb) { s.BuyBundle("track_day", cb); }).success);
  EXPECT_EQ(Wrapper().inventory.Size(), bundle.Parts.Size());
  EXPECT_EQ(career_->GetMoney(), 100000 - 6500 - 1400 - 1800);
  EXPECT_TRUE(s.bundles.IsEmpty());
  KGAME::CareerCarInfo car = *career_->FindCarByCareerPath(String("Data.Career.EarlyAccess.Cars.Wagon.Family"));
  // Done before the car is shelved, so the shelf's copy and this one share the id used to buy and
  // sell it.
  car.MakeUnique();
  s.cars.PushBack(car);
  const int money = career_->GetMoney();
  EXPECT_TRUE(Run([&](auto& cb) { s.BuyCar(car.id, cb); }).success);
  EXPECT_EQ(career_->GetMoney(), money - car.price);
  // The sale below needs a second car, since the last one cannot be sold.
  ASSERT_EQ(Wrapper().GetOwnedCars().size(), 2u);
  EXPECT_TRUE(Run([&](auto& cb) { s.SellCar(car.id, cb); }).success);
  EXPECT_EQ(career_->GetMoney(), money - car.price + car.price / 2);
  EXPECT_EQ(Wrapper().GetOwnedCars().size(), 1u);
  EXPECT_TRUE(s.cars.IsEmpty());  // a sold car does not come back
}

TEST_F(UpgradeStoreTest, ResultsComeNewestFirstOnePerTick) {
  std::vector<std::string> order;
  auto note = [&order](const char* name) {
    return [&order, name](bool, const String&) { order.push_back(name); };
  };
  // A refused purchase takes a place in the queue just like a successful operation.
  store_->BuyPart("nothing", note("first"));
  store_->Refresh(note("second"));
  KENGINE::FrameRecord frame{};
  store_->Update(frame);
  EXPECT_EQ(order, (std::vector<std::string>{"second"}));
  // A handler's own operation queues behind.
  store_->Refresh([&](bool, const String&) {
    order.push_back("third");
    store_->Refresh(note("fourth"));
  });
  // The first tick delivers "third", whose handler queues "fourth" on top of the waiting "first".
  // The next two ticks deliver "fourth" and then "first", and the last one finds the queue empty
  // and does nothing.
  store_->Update(frame);
  store_->Update(frame);
  store_->Update(frame);
  store_->Update(frame);
  EXPECT_EQ(order, (std::vector<std::string>{"second", "third", "fourth", "first"}));
  EXPECT_EQ(store_->GetQueuedCount(), 0u);
}

TEST_F(UpgradeStoreTest, RestockFillsEveryShelfWithinItsRange) {
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    // Fixes the thread's random sequence, so a failure can be replayed from the seed in the trace.
    KCORE::GetThreadRandomMT().Seed(seed);
    store_->Restock(nullptr);
    // Takes the result off the queue, so results don't pile up over the seeds. The callback is
    // empty here, which delivery must accept.
    store_->DeliverOne();
    EXPECT_GE(store_->cars.Size(), 2u);
    EXPECT_LE(store_->cars.Size(), 4u);
    EXPECT_GE(store_->bundles.Size(), 2u);
    EXPECT_LE(store_->bundles.Size(), 4u);
    EXPECT_GE(store_->parts.Size(), 15u);
    // The same store is restocked for each seed, so the upper limits also show that old stock is
    // replaced: two rounds of at least 15 parts would already make 30.
    EXPECT_LE(store_->parts.Size(), 25u);
    for (const KGAME::CareerCarInfo& car : store_->cars) {
      const std::string id = car.id.c_str();
      const std::size_t underscore = id.rfind('_');
      // Stops here because npos + 1 wraps to 0, and the searches below would then scan the whole
      // id.
      ASSERT_NE(underscore, std::string::npos);
      // Together these two checks demand a suffix of digits only: "Wagon_Family_" fails the first,
      // "Wagon_Family_1a" the second.
      EXPECT_NE(id.find_first_of("0123456789", underscore + 1), std::string::npos) << id;
      EXPECT_EQ(id.find_first_not_of("0123456789", underscore + 1), std::string::npos) << id;
      EXPECT_TRUE(id.rfind("Coupe_Street_", 0) == 0 || id.rfind("Wagon_Family_", 0) == 0) << id;
    }
  }
}

TEST_F(UpgradeStoreTest, RestockOffersTheMissingRequiredPartsOfTheFullestCar) {
  // The only car lacks its tires: no owned car is complete.
  KGAME::GarageCarSlot& slot = *Wrapper().GetOwnedCars()[0];
  slot.car.defaultParts.parts.Resize(1);  // stock_engine only
  ASSERT_FALSE(slot.HasRequiredParts());
  store_->Restock(nullptr);
  // Checked without a tick, since the shelves are filled by the call itself. No seed is set, so
  // the tires must be offered whatever the random draw.
  EXPECT_NE(store_->parts.FindByName("street_tires"), nullptr);
  // Complete again: nothing extra is needed.
  slot.car.defaultParts.Add(*database_.FindPart(String("street_tires")));
  // Shows that the tires were the only required part missing.
  EXPECT_TRUE(slot.HasRequiredParts());
}

}  // namespace
