// The scene object set holds the property databases listed under a path.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <unistd.h>

#include "kvisual/PropertyFixture.h"
#include "kvisual/SampleDatabases.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kvisual/object/SceneObjectSet.h"

namespace {

// Writes an XML property database with one table into the temp folder, registers it with the
// pool's resource handler under Data.Level, and checks how many databases a scene object set holds
// for that path. The handler gets its folder and source factory before the database is added. The
// set lives in an inner block, so it is destroyed before the XML file is deleted.
class SceneDatabases : public kvisualtest::PropertyFixture {};

TEST_F(SceneDatabases, ListedDatabasesAreHeldForTheLevel) {
  KCORE::ResourceHandlerDatabase* handler = pool_.GetResourceHandler();
  std::string folder = ::testing::TempDir();
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  handler->SetFolder(folder.c_str());
  handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
  // The process id keeps test runs that share the temp folder from overwriting each other's file.
  const std::string name = "kvisual_scene_db_" + std::to_string(::getpid()) + ".xml";
  std::ofstream(folder + "/" + name)
      << "<?xml version=\"1.0\"?>\n<PropertyDatabase name=\"" << name << "\" version=\"1.0\">\n"
      << "<PropertyTable path=\"Data.Level.Objects\"><Property name=\"Mass\" type=\"PROPERTY_FLOAT\"><Value>5</Value>"
      << "</Property></PropertyTable>\n</PropertyDatabase>\n";
  handler->AddDatabase(KCORE::PropertyPath("Data.Level"), name.c_str());
  {
    KVISUAL::SceneObjectSet set(nullptr, nullptr);
    EXPECT_EQ(set.GetDatabaseCount(), 0u);
    set.LoadDatabases(KCORE::PropertyPath("Data.Level"));
    EXPECT_EQ(set.GetDatabaseCount(), 1u);
    set.LoadDatabases(KCORE::PropertyPath("Data.Level"));
    EXPECT_EQ(set.GetDatabaseCount(), 1u) << "the earlier handles are released first";
    // The counts above are read before this wait, so they do not depend on loading having
    // finished.
    EXPECT_TRUE(kvisual_test::WaitForDatabases(handler));
    EXPECT_TRUE(handler->IsAllLoaded());
  }
  std::remove((folder + "/" + name).c_str());
}

}  // namespace
