#include "Streams.h"

#include "StreamKinds.h"

#include <cerrno>
#include <filesystem>
#include <unistd.h>

namespace Platform {

std::unique_ptr<InputStream> OpenInput(const std::string& name) {
    if (name == StandardStreamName) {
        return Detail::ReadStandardInput();
    }
    return Detail::OpenLockedFile(name);
}

std::unique_ptr<OutputStream> CreateOutput(const std::string& name, ExistingTarget existing) {
    if (name == StandardStreamName) {
        return Detail::CreateStandardOutput();
    }
    return Detail::CreateReplacingFile(name, existing);
}

std::string FullPath(const std::string& name) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    return error ? name : absolute.lexically_normal().string();
}

bool Detail::WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace Platform
