// Loading a shared library by absolute path and looking up its exports.
#pragma once

#include <string>

namespace Platform {

class Library {
public:
    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;

    // dlopen(path, RTLD_NOW | RTLD_LOCAL [| RTLD_NODELETE]); false with Error() on failure.
    bool Open(const std::string& absolutePath, bool noDelete = false);
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }
    void* Symbol(const char* name) const;
    template <typename F> F Function(const char* name) const {
        return reinterpret_cast<F>(Symbol(name));
    }
    // dlerror text of the last failure, for the log.
    const std::string& Error() const { return m_error; }
    // The program folder's file name of a library: lib<Name>.so.
    static std::string FileName(const std::string& name);

private:
    void* m_handle = nullptr;
    mutable std::string m_error;
};

} // namespace Platform
