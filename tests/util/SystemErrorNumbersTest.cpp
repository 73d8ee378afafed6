// SystemErrorText with Linux's error numbers: texts of the C library, and
// what real file calls leave in errno.
#include "platform/Exception.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

TEST(SystemErrorText, AnyOtherErrorByNumberAndTheSystemsText) {
  const std::string text = fw::SystemErrorText(EPROTO);
  EXPECT_EQ(text, "ошибка " + std::to_string(EPROTO) + " (" + std::strerror(EPROTO) + ")");
  EXPECT_EQ(fw::SystemErrorText(0).rfind("ошибка 0 (", 0), 0u);
  EXPECT_EQ(fw::SystemErrorText(-5).rfind("ошибка -5 (", 0), 0u);
}

// What real calls leave in errno is what the table knows.
TEST(SystemErrorText, ErrorsOfRealFileCalls) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  errno = 0;
  EXPECT_LT(::open((folder / "fw-helpers-no-such-folder/x").c_str(), O_RDONLY), 0);
  EXPECT_EQ(fw::SystemErrorText(errno), "нет такого файла или папки");
  errno = 0;
  EXPECT_LT(::open(folder.c_str(), O_WRONLY), 0);
  EXPECT_EQ(fw::SystemErrorText(errno), "это папка");
}

}  // namespace
