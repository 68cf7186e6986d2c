// dlopen by absolute path only: a bare name would let the loader pick another library.
#include "Platform/Library.h"

#include <dlfcn.h>

namespace Platform {

// Owns at most one dlopen handle, which Open, move assignment and the destructor close before it
// is replaced or lost. A move leaves the source without a handle, so no handle is closed twice.
// Failures of Open and Symbol leave a text in m_error, which a successful Symbol does not clear.
Library::~Library() { Close(); }

Library::Library(Library&& other) noexcept
    : m_handle(other.m_handle), m_error(std::move(other.m_error)) {
    other.m_handle = nullptr;
}

Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        Close();
        m_handle = other.m_handle;
        m_error = std::move(other.m_error);
        other.m_handle = nullptr;
    }
    return *this;
}

bool Library::Open(const std::string& absolutePath, bool noDelete) {
    Close();
    m_error.clear();
    if (absolutePath.empty() || absolutePath.front() != '/') {
        m_error = "not an absolute path: " + absolutePath;
        return false;
    }
    int flags = RTLD_NOW | RTLD_LOCAL;
    // The library's code stays mapped after dlclose, so pointers into it remain valid once this
    // object is gone.
    if (noDelete)
        flags |= RTLD_NODELETE;
    m_handle = dlopen(absolutePath.c_str(), flags);
    if (!m_handle) {
        const char* e = dlerror();
        m_error = e ? e : "dlopen failed";
        return false;
    }
    return true;
}

void Library::Close() {
    if (m_handle) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}

void* Library::Symbol(const char* name) const {
    if (!m_handle) {
        m_error = "library not open";
        return nullptr;
    }
    // Clears any older loader error, so the text fetched after a failed lookup belongs to this
    // symbol.
    dlerror();
    void* p = dlsym(m_handle, name);
    if (!p) {
        const char* e = dlerror();
        m_error = e ? e : std::string("symbol not found: ") + name;
    }
    return p;
}

std::string Library::FileName(const std::string& name) { return "lib" + name + ".so"; }

} // namespace Platform
