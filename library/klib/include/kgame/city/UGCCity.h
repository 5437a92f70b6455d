#pragma once
// A user-made city as the menus see it: a Flash data provider over the
// city's events (one UGCCityEvent per event of its record), with its name,
// owner and publish state by name.
//
// UGCLocalCity is the player's own city, kept in the profile as a city save
// ("CITY.UCY" in a "MyCity" folder); UGCRemoteCity is a city downloaded from
// the online storage by id. Every city owns its record, so loading or
// downloading one city never touches another's events. A download runs on
// the storage task's thread and is handed over when the owner pumps the task;
// a save or load completes when the owner pumps the save manager.
//
// Indices from the menu are outside input: "GetEvent" refuses one outside
// the events.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kengine/flash/FlashDataProvider.h"
#include "kengine/flash/FlashFunction.h"
#include "kengine/profile/ProfileSave.h"
#include "kgame/city/CityRecords.h"
#include "kgame/city/CitySave.h"
#include "kgame/city/UGCCityEvent.h"

namespace KENGINE {
class ProfileSaveManager;
}
namespace NETWORK {
class KStorageTask;
class OnlineStorage;
}  // namespace NETWORK

namespace KGAME {

class BlockDatabase;

class UGCCity : public KFLASH::FlashDataProviderBase<UGCCityEvent*> {
 public:
  using Callback = std::function<void(bool success)>;

  // "GetStateEmblemID": a city of a listed save, the list's new-city entry,
  // a downloaded city.
  static constexpr int32_t kEmblemListedSave = 99;
  static constexpr int32_t kEmblemOwnCity = 0;
  static constexpr int32_t kEmblemDownloaded = 1;

  ~UGCCity() override;

  // The city's record; events point into it, so after changing its event
  // list call RebuildEvents.
  virtual const City::CityData& GetCity() const = 0;
  virtual City::CityData& EditCity() = 0;
  // Deletes the event objects and makes one per record event. When the first
  // event's location index is −1 every event gets its position.
  void RebuildEvents();

  // The data provider's items.
  int32_t GetItemCount() const override { return GetNumEvents(); }
  UGCCityEvent* GetItemAt(int32_t index) const override { return events_[static_cast<size_t>(index)].get(); }
  KFLASH::Value ItemToValue(UGCCityEvent* const& item) const override;

  virtual void Save(Callback callback);
  // The base city has nothing to load or delete: the callback is not called.
  virtual void Load(Callback callback);
  virtual void DeleteSave(Callback callback);
  virtual void RequestDownload(Callback callback) = 0;
  // Whether every placed block of every event is in the database and in a
  // content pack held as present; checked on this machine only.
  bool HasContent(const BlockDatabase& database, const std::vector<uint32_t>& presentPacks) const;
  void CheckContent(const BlockDatabase& database, const std::vector<uint32_t>& presentPacks,
                    const Callback& callback) const;

  virtual bool GetLocalFlag() const { return false; }
  virtual void SetLocalFlag(bool) {}

  // The Flash functions, callable directly too.
  int32_t GetNumEvents() const { return static_cast<int32_t>(events_.size()); }
  KFLASH::CallResult GetEvent(int32_t index) const;
  // The event at the index, or null outside the events.
  UGCCityEvent* EventAt(int32_t index) const;
  virtual KCORE::String GetCityName() const = 0;
  virtual void SetCityName(KCORE::String name) = 0;
  const UGCCity* GetEventList() const { return this; }
  virtual KCORE::String GetUser() const = 0;
  UGCCityEvent* GetSelectedCityEvent() const { return selected_; }
  // Null clears; an event of another city is refused.
  KFLASH::CallResult SelectCityEvent(KFLASH::Value event);
  bool SelectEvent(UGCCityEvent* event);
  bool HasSelectedCityEvent() const { return selected_ != nullptr; }
  int32_t GetSelectedCityEventIndex() const;
  virtual int32_t GetState() const = 0;
  virtual KCORE::String GetStateDescription() const = 0;
  virtual KCORE::String GetStateInfo() const = 0;
  int32_t GetStateEmblemID() const { return emblemId_; }
  void SetStateEmblemID(int32_t id) { emblemId_ = id; }
  int32_t GetEventIndexFromEventLocationIndex(int32_t location) const;
  virtual int32_t GetBrowserIconID() const = 0;

  int32_t GetOnlineId() const { return onlineId_; }
  void SetOnlineId(int32_t id) { onlineId_ = id; }
  // Set when the selected event's creator score was taken from a race.
  bool GetResultFlag() const { return resultFlag_; }
  void SetResultFlag(bool flag) { resultFlag_ = flag; }

  // The storage a download goes through (not owned; both must outlive every
  // download this city asks for; the client is used on the task's thread
  // while a download runs, so give it no other work meanwhile).
  void SetStorage(NETWORK::KStorageTask* task, NETWORK::OnlineStorage* storage) {
    task_ = task;
    storage_ = storage;
  }

 protected:
  UGCCity();
  void OnBind() override;
  void OnUnbind() override;
  virtual std::unique_ptr<UGCCityEvent> MakeEvent(City::CityEvent* record) = 0;
  // Deletes the events (unbinding them) and clears the selection.
  void ClearEvents();

  NETWORK::KStorageTask* task_ = nullptr;
  NETWORK::OnlineStorage* storage_ = nullptr;
  // Lets completions queued elsewhere find out that the city has gone.
  std::shared_ptr<bool> alive_;

 private:
  void BindEvents();

  std::vector<std::unique_ptr<UGCCityEvent>> events_;
  UGCCityEvent* selected_ = nullptr;
  int32_t onlineId_ = 0;
  int32_t emblemId_ = kEmblemListedSave;
  bool resultFlag_ = false;
  uint32_t nextEventName_ = 0;

  template <auto Operation>
  using Fn = KFLASH::FlashFunctionOf<Operation>;
  Fn<&UGCCity::GetNumEvents> getNumEvents_{"GetNumEvents", this, &UGCCity::GetNumEvents};
  Fn<&UGCCity::GetEvent> getEvent_{"GetEvent", this, &UGCCity::GetEvent};
  Fn<&UGCCity::GetCityName> getName_{"GetName", this, &UGCCity::GetCityName};
  Fn<&UGCCity::SetCityName> setName_{"SetName", this, &UGCCity::SetCityName};
  Fn<&UGCCity::GetEventList> getEventList_{"GetEventList", this, &UGCCity::GetEventList};
  Fn<&UGCCity::GetUser> getUser_{"GetUser", this, &UGCCity::GetUser};
  Fn<&UGCCity::GetSelectedCityEvent> getSelected_{"GetSelectedCityEvent", this, &UGCCity::GetSelectedCityEvent};
  Fn<&UGCCity::SelectCityEvent> select_{"SelectCityEvent", this, &UGCCity::SelectCityEvent};
  Fn<&UGCCity::HasSelectedCityEvent> hasSelected_{"HasSelectedCityEvent", this, &UGCCity::HasSelectedCityEvent};
  Fn<&UGCCity::GetSelectedCityEventIndex> getSelectedIndex_{"GetSelectedCityEventIndex", this,
                                                            &UGCCity::GetSelectedCityEventIndex};
  Fn<&UGCCity::GetState> getState_{"GetState", this, &UGCCity::GetState};
  Fn<&UGCCity::GetStateDescription> getStateDescription_{"GetStateDescription", this,
                                                         &UGCCity::GetStateDescription};
  Fn<&UGCCity::GetStateInfo> getStateInfo_{"GetStateInfo", this, &UGCCity::GetStateInfo};
  Fn<&UGCCity::GetStateEmblemID> getEmblem_{"GetStateEmblemID", this, &UGCCity::GetStateEmblemID};
  Fn<&UGCCity::GetEventIndexFromEventLocationIndex> getByLocation_{"GetEventIndexFromEventLocationIndex", this,
                                                                   &UGCCity::GetEventIndexFromEventLocationIndex};
  Fn<&UGCCity::GetBrowserIconID> getIcon_{"GetBrowserIconID", this, &UGCCity::GetBrowserIconID};
};

// The player's own city, saved in the profile.
class UGCLocalCity : public UGCCity {
 public:
  static constexpr int32_t kStateNone = 0;
  static constexpr int32_t kStateNotPublished = 1;
  static constexpr int32_t kStatePublished = 2;
  static constexpr int32_t kStateBanned = 3;
  static constexpr int32_t kStateInReview = 4;

  // The manager saves, loads and deletes go through (not owned; may be set
  // later; without one those requests report failure at once).
  explicit UGCLocalCity(KENGINE::ProfileSaveManager* manager = nullptr);
  ~UGCLocalCity() override;
  void SetSaveManager(KENGINE::ProfileSaveManager* manager) { manager_ = manager; }

  const City::CityData& GetCity() const override { return save_.GetCity(); }
  City::CityData& EditCity() override { return save_.EditCity(); }
  LocalCitySave& GetSave() { return save_; }
  const LocalCitySave& GetSave() const { return save_; }

  // A fresh city: no name, no events, no save folder.
  void ResetToNew();
  // Takes a listed save's identity (folder, name, local flags).
  void SetSaveInfo(const KENGINE::ProfileSaveDescription& description);
  bool IsNewSave() const { return save_.IsNewSave(); }
  bool IsLoaded() const { return save_.IsLoaded(); }

  void Save(Callback callback) override;
  void Load(Callback callback) override;
  void DeleteSave(Callback callback) override;
  // The player's own city is already here.
  void RequestDownload(Callback callback) override;
  // Nothing is uploaded: both report success at once.
  void Publish(const Callback& callback);
  void Unpublish(const Callback& callback);

  bool GetLocalFlag() const override { return (save_.GetLocalFlags() & 1u) != 0; }
  void SetLocalFlag(bool flag) override;
  KCORE::String GetCityName() const override { return KCORE::String(save_.GetName().c_str()); }
  void SetCityName(KCORE::String name) override;
  // The current profile's user name, given by the owner.
  KCORE::String GetUser() const override { return user_; }
  void SetUser(const KCORE::String& user) { user_ = user; }
  int32_t GetState() const override { return state_; }
  void SetState(int32_t state) { state_ = state; }
  KCORE::String GetStateDescription() const override;
  KCORE::String GetStateInfo() const override;
  int32_t GetBrowserIconID() const override;

 protected:
  std::unique_ptr<UGCCityEvent> MakeEvent(City::CityEvent* record) override;

 private:
  KENGINE::ProfileSaveManager* manager_;
  LocalCitySave save_;
  KCORE::String user_;
  int32_t state_ = kStateNotPublished;
};

// A city fetched from the online storage by its online id.
class UGCRemoteCity : public UGCCity {
 public:
  UGCRemoteCity();
  ~UGCRemoteCity() override;

  const City::CityData& GetCity() const override { return city_; }
  City::CityData& EditCity() override { return city_; }

  // Queues the download on the storage task. The callback runs when the
  // owner pumps the task: on success the record has been replaced and the
  // events rebuilt; on failure nothing changed and GetDownloadError names
  // the reason. Without storage the callback runs at once with false.
  void RequestDownload(Callback callback) override;
  const std::string& GetDownloadError() const { return downloadError_; }

  KCORE::String GetCityName() const override { return KCORE::String(); }
  void SetCityName(KCORE::String) override {}
  KCORE::String GetUser() const override { return KCORE::String(); }
  int32_t GetState() const override { return UGCLocalCity::kStatePublished; }
  KCORE::String GetStateDescription() const override;
  KCORE::String GetStateInfo() const override { return KCORE::String(); }
  int32_t GetBrowserIconID() const override { return 0; }

 protected:
  std::unique_ptr<UGCCityEvent> MakeEvent(City::CityEvent* record) override;

 private:
  City::CityData city_;
  std::string downloadError_;
};

// The localized text of a key, or the key itself when no language is loaded.
KCORE::String CityLocalizedText(const char* key);

}  // namespace KGAME
