/*
 * Makes scratch directories under random names and works on whole files, links and FIFOs.
 * Directory failures come back as an empty path or false, through error codes instead of
 * exceptions, while PointLink reports its own as test assertions.
 */
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#ifndef _WIN32
#include <sys/stat.h>
#endif

std::string MakeScratchDir(const std::string& prefix) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return "";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix + "-";
        // The array's size counts its closing NUL, so 1 is taken off: 62 characters, indices 0 to
        // 61.
        for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
        std::filesystem::path path = base / name;
        // Made here or taken by another: create_directory says which.
        if (std::filesystem::create_directory(path, error)) return path.generic_string();
        // False without an error means the name is already a directory, so another is tried; a
        // real error would only repeat.
        if (error) return "";
    }
    return "";
}

ScratchDir::ScratchDir(const std::string& prefix) : path_(MakeScratchDir(prefix)) {}

bool ScratchDir::Remove() {
    // Makes a second call harmless, such as the destructor's after an explicit Remove.
    if (path_.empty()) return true;
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    path_.clear();
    return !error;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

void PointLink(const std::string& link, const std::string& target) {
    std::string next = link + ".new";
    std::error_code error;
    // A link left by an interrupted run would make create_symlink fail.
    std::filesystem::remove(next, error);
    std::filesystem::create_symlink(target, next, error);
    ASSERT_FALSE(error) << next << ": " << error.message();
    std::filesystem::rename(next, link, error);
    ASSERT_FALSE(error) << link << ": " << error.message();
}

bool MakeFifo(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    return mkfifo(path.c_str(), 0666) == 0;
#endif
}
