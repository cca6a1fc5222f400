/*
 * Gives a test its own directory, with helpers taking names relative to it, and removes the tree
 * when the object goes out of scope.
 */
#pragma once
// A private temporary directory for tests of the primitives: they act on
// files here, never on /sys or /proc.
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

class TempDir {
public:
    TempDir() {
        // mkdtemp fills in the X characters in place, so the name must be a writable array.
        char name[] = "/tmp/thornquarry-unit.XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    // A copy would delete the same directory twice.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::string& content) const {
        std::filesystem::create_directories((path_ / name).parent_path());
        // The temporary stream closes at the end of this statement, so the content is written
        // before the path is returned.
        std::ofstream(path_ / name, std::ios::binary) << content;
        return path(name);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path path_;
};
