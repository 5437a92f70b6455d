/*
 * Runs a shop for car parts, bundles and whole cars against the player's current career. An
 * operation looks its item up on the shelves or among what the career owns, moves money and goods
 * at once, and queues a result; the callback comes later, from Update, one result per call. Init
 * has to run first, as it finds the database and career the operations work with. Either may stay
 * null, and the operations test for that. Restock replaces the contents of all three shelves.
 */
#include "kgame/career/UpgradeStore.h"

#include <cmath>
#include <cstdio>

#include "kcore/math/MathRandom.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/upgrade/CarUpgradeDatabaseComponent.h"
#include "kgame/career/Career.h"
#include "kgame/career/CareerData.h"

namespace KGAME {

namespace {

// floor(u x 0.99999988 x n) with u one draw of the thread's generator.
std::size_t StoreRandomIndex(std::size_t n) {
  const float u = static_cast<float>(KCORE::GetThreadRandomMT().Next()) * 2.3283064e-10f;
  // The factor just below 1 keeps a u of 1 from reaching n: with n = 3 it gives about 2.9999996,
  // so index 2, while u = 0.5 gives index 1.
  const std::size_t i = static_cast<std::size_t>(u * 0.99999988f * static_cast<float>(n));
  // Float rounding with a large n can still land on n, hence the clamp. An n of 0 returns 0, which
  // is no valid index, so callers check for an empty list first.
  return n == 0 ? 0 : (i < n ? i : n - 1);
}

}  // namespace

CarUpgradeStore::CarUpgradeStore(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                 const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void CarUpgradeStore::Init() {
  ClientComponent::Init();
  if (!GetOwner()) return;
  // A pointer that is already set is kept, so a repeated Init does not look it up again. A null or
  // differently typed component leaves it null.
  if (!database_) {
    if (auto* component = dynamic_cast<CarUpgradeDatabaseComponent*>(
            GetOwner()->GetComponent(KCORE::PropertyPath("Game.UpgradeDatabase")))) {
      database_ = &component->GetDatabase();
    }
  }
  if (!career_) career_ = dynamic_cast<Career*>(GetOwner()->GetComponent(KCORE::PropertyPath("Game.Career")));
}

// The base operations do nothing at all: the callback is neither run nor queued, so a caller
// waiting for it gets no answer.
void CarUpgradeStore::BuyPart(const KCORE::String&, const StoreCallback&) {}
void CarUpgradeStore::SellPart(const KCORE::String&, const StoreCallback&) {}
void CarUpgradeStore::BuyBundle(const KCORE::String&, const StoreCallback&) {}
void CarUpgradeStore::BuyCar(const KCORE::String&, const StoreCallback&) {}
void CarUpgradeStore::SellCar(const KCORE::String&, const StoreCallback&) {}
void CarUpgradeStore::Refresh(const StoreCallback&) {}
void CarUpgradeStore::Restock(const StoreCallback&) {}

void LocalCarUpgradeStore::Init() {
  CarUpgradeStore::Init();
  SetUpdateMask(KENGINE::HookBits::Update);
}

void LocalCarUpgradeStore::Update(const KENGINE::FrameRecord&) { DeliverOne(); }

// Delivers a single result, the one queued last, and returns whether there was one. An empty
// callback is accepted; its result is simply dropped.
bool LocalCarUpgradeStore::DeliverOne() {
  if (results_.empty()) return false;
  // The handler may queue further operations: take the result out first.
  StoreResult result = std::move(results_.back());
  results_.pop_back();
  if (result.callback) result.callback(result.success, result.message);
  return true;
}

// Nothing is called from here, so an operation returns to its caller before its callback runs.
void LocalCarUpgradeStore::Queue(const StoreCallback& callback, bool success, const char* message) {
  results_.push_back(StoreResult{callback, success, KCORE::String(message)});
}

float LocalCarUpgradeStore::SellFactor() const {
  return CareerData::ReadFloat(KCORE::PropertyPath("Data.Career"), "SellPriceFactor", 0.0f);
}

void LocalCarUpgradeStore::BuyPart(const KCORE::String& name, const StoreCallback& callback) {
  const CarUpgradePart* part = parts.FindByName(name);
  // A non-null wrapper implies a non-null career_, so the code below uses career_ without another
  // test.
  CareerWrapper* wrapper = career_ ? career_->GetCurrentWrapper() : nullptr;
  if (!part || !wrapper) return Queue(callback, false, "No such part available");
  if (!career_->SpendMoney(part->Price)) return Queue(callback, false, "Not enough money");
  // part points into the shelf list, so it has to be used before Remove takes the entry away.
  wrapper->inventory.Add(*part);
  parts.Remove(part);
  Queue(callback, true, "");
}

void LocalCarUpgradeStore::SellPart(const KCORE::String& name, const StoreCallback& callback) {
  CareerWrapper* wrapper = career_ ? career_->GetCurrentWrapper() : nullptr;
  const CarUpgradePart* owned = wrapper ? wrapper->inventory.FindByName(name) : nullptr;
  if (!owned) return Queue(callback, false, "Can't sell a part you don't have");
  // Pricing works on a copy, which then goes on the shelf. Without a database the part sells on
  // its stored price.
  CarUpgradePart sold = *owned;
  if (database_) database_->PriceForDurability(sold);
  // Rounded down: a price of 333 at a factor of 0.5 pays 166.
  career_->AddMoney(static_cast<int>(std::floor(static_cast<float>(sold.Price) * SellFactor())));
  parts.Add(sold);
  wrapper->inventory.Remove(owned);
  Queue(callback, true, "");
}

void LocalCarUpgradeStore::BuyBundle(const KCORE::String& name, const StoreCallback& callback) {
  CareerWrapper* wrapper = career_ ? career_->GetCurrentWrapper() : nullptr;
  std::size_t index = 0;
  while (index < bundles.Size() && bundles[index].Name != name) ++index;
  if (index == bundles.Size() || !wrapper) return Queue(callback, false, "Store does not have that bundle");
  // A bundle costs the sum of its parts: 200, 300 and 500 make 1000.
  int32_t price = 0;
  for (const CarUpgradePart& part : bundles[index].Parts) price += part.Price;
  if (!career_->SpendMoney(price)) {
    char message[64];
    std::snprintf(message, sizeof message, "Can't afford to pay $%d", price);
    return Queue(callback, false, message);
  }
  for (const CarUpgradePart& part : bundles[index].Parts) wrapper->inventory.Add(part);
  // Erased last, because the loop above still reads the parts from this entry.
  bundles.EraseAt(index);
  Queue(callback, true, "");
}

void LocalCarUpgradeStore::BuyCar(const KCORE::String& id, const StoreCallback& callback) {
  CareerWrapper* wrapper = career_ ? career_->GetCurrentWrapper() : nullptr;
  std::size_t index = 0;
  while (index < cars.Size() && cars[index].id != id) ++index;
  if (index == cars.Size() || !wrapper) return Queue(callback, false, "Store does not have that car");
  if (wrapper->GetOwnedCars().size() >= CareerWrapper::kGarageSlots) return Queue(callback, false, "Your garage is full");
  const int32_t price = cars[index].price;
  // This only compares, since payment waits until AddCar has succeeded. Money equal to the price
  // is enough.
  if (career_->GetMoney() < price) {
    char message[64];
    std::snprintf(message, sizeof message, "Can't afford to pay $%d", price);
    return Queue(callback, false, message);
  }
  // The car is placed before it is paid for: a garage that cannot take it
  // (a save naming cars the catalogue lost) costs nothing.
  if (!wrapper->AddCar(cars[index])) return Queue(callback, false, "Your garage is full");
  career_->SpendMoney(price);
  cars.EraseAt(index);
  Queue(callback, true, "");
}

void LocalCarUpgradeStore::SellCar(const KCORE::String& id, const StoreCallback& callback) {
  CareerWrapper* wrapper = career_ ? career_->GetCurrentWrapper() : nullptr;
  // Two cars are needed so that one is left after the sale. Having no current career gives the
  // same message.
  if (!wrapper || wrapper->GetOwnedCars().size() < 2) return Queue(callback, false, "Can't sell last car");
  GarageCarSlot* found = nullptr;
  for (GarageCarSlot* slot : wrapper->GetOwnedCars()) {
    if (slot->car.id == id) {
      found = slot;
      break;
    }
  }
  if (!found) return Queue(callback, false, "You don't own that car");
  // The price is read before RemoveCar, after which found must not be used.
  career_->AddMoney(static_cast<int>(std::floor(static_cast<float>(found->car.price) * SellFactor())));
  wrapper->RemoveCar(found);
  Queue(callback, true, "");
}

void LocalCarUpgradeStore::Refresh(const StoreCallback& callback) { Queue(callback, true, ""); }

void LocalCarUpgradeStore::Restock(const StoreCallback& callback) {
  CareerWrapper* wrapper = career_ ? career_->GetCurrentWrapper() : nullptr;
  const KCORE::Array<CareerCarInfo>* available = career_ ? &career_->GetEarlyAccessCars() : nullptr;

  // An index of 0 to 2 plus 2 gives 2 to 4 cars. Draws are independent, so the same car can turn
  // up twice.
  const std::size_t carCount = StoreRandomIndex(3) + 2;
  cars.Clear();
  for (std::size_t i = 0; wrapper && available && !available->IsEmpty() && i < carCount; ++i) {
    CareerCarInfo copy = (*available)[StoreRandomIndex(available->Size())];
    copy.MakeUnique();
    cars.PushBack(copy);
  }

  const std::size_t bundleCount = StoreRandomIndex(3) + 2;
  bundles.Clear();
  for (std::size_t i = 0; database_ && !database_->GetBundles().IsEmpty() && i < bundleCount; ++i) {
    bundles.PushBack(database_->GetBundles()[StoreRandomIndex(database_->GetBundles().Size())]);
  }

  // 0 to 10 plus 15 asks for 15 to 25 parts; the required parts added below come on top.
  const std::size_t partCount = StoreRandomIndex(11) + 15;
  parts.Clear();
  if (database_) database_->GetRandomParts(parts, static_cast<int32_t>(partCount));

  // Required parts: when no owned car is complete, the store offers the
  // missing default parts of the car with the most installed parts.
  if (wrapper && database_ && !wrapper->GetOwnedCars().empty()) {
    bool complete = false;
    const GarageCarSlot* fullest = nullptr;
    for (const GarageCarSlot* slot : wrapper->GetOwnedCars()) {
      complete = complete || slot->HasRequiredParts();
      // Strictly greater, so of two cars with equally many parts the first is kept.
      if (!fullest || slot->car.defaultParts.Size() > fullest->car.defaultParts.Size()) fullest = slot;
    }
    // One complete car is enough to leave record null, and the loop below then runs over an empty
    // array.
    const CareerCarInfo* record = complete ? nullptr : career_->FindCarByCareerPath(fullest->car.careerPath);
    for (const CarUpgradeSlot& slot : record ? database_->GetSlots() : KCORE::Array<CarUpgradeSlot>()) {
      if (!slot.Required || fullest->car.defaultParts.CountBySecondName(slot.Name) > 0) continue;
      const CarUpgradePart* part = record->defaultParts.FindBySecondName(slot.Name);
      // Passes over a part the catalogue car lacks, and one already on the shelf, whether drawn at
      // random or added in an earlier round.
      if (!part || parts.FindByName(part->Name)) continue;
      // Durability is randomized on a copy, not on the catalogue car's own part.
      CarUpgradePart copy = *part;
      database_->RandomizeStoreDurability(copy);
      parts.Add(copy);
    }
  }
  Queue(callback, true, "");
}

}  // namespace KGAME
