/*
 * Runs the command-line tree builder on a small text file and loads the blob it writes, then
 * checks that a malformed line makes the tool fail. It is compiled only where KDTREEBUILD_PATH is
 * defined.
 */
#include "kcollide/mesh/KDTree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#ifdef KDTREEBUILD_PATH

namespace {

TEST(KDTreeTool, BuildsALoadableMeshFromText) {
  char dir[] = "/tmp/kdtreetoolXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string text = std::string(dir) + "/ramp.txt";
  const std::string blob = std::string(dir) + "/ramp.kdt";
  {
    // The inner scope closes the file, flushing the text before the tool reads it.
    std::ofstream out(text);
    out << "# a ramp and a floor\n"
           "0 0 0  0 0 4  4 1 0  3\n"
           "4 1 0  0 0 4  4 1 4  3 1\n"
           "-4 0 -4  -4 0 4  4 0 -4\n";
  }
  const std::string command = std::string(KDTREEBUILD_PATH) + " --grid 128 --leaf 2 " + text + " " + blob + " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(blob, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  KC::LKDTree tree;
  KCORE::String error;
  ASSERT_TRUE(tree.Load(bytes.data(), bytes.data() + bytes.size(), &error)) << error.c_str();
  // The highest y in the text is 1, which is 128 units on this grid.
  EXPECT_EQ(tree.gridMaximum[1], 128);
  EXPECT_FLOAT_EQ(tree.dequantisationScales[0], 1.0f / 128.0f);
  // A line that is not a triangle is refused.
  {
    std::ofstream out(text);
    out << "1 2 3\n";
  }
  EXPECT_NE(std::system((command + " 2> /dev/null").c_str()), 0);
  std::remove(text.c_str());
  std::remove(blob.c_str());
  // rmdir removes only an empty directory, so both files go first.
  rmdir(dir);
}

}  // namespace

#endif
