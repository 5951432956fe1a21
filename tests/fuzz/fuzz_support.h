#pragma once
// Shared pieces of the fuzz targets: a minimal host that answers nothing but records
// main-thread requests, and a reader that turns the fuzzer's bytes into choices.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <clap/host.h>
#include <clap/stream.h>

namespace fz {

// A host without extensions: the plug-in may only ask it for a main-thread callback.
struct Host {
    clap_host h{};
    bool callbackPending = false;
    Host()
    {
        h.clap_version = CLAP_VERSION;
        h.host_data = this;
        h.name = "fuzz";
        h.vendor = "kestrel";
        h.url = "";
        h.version = "1";
        h.get_extension = [](const clap_host*, const char*) -> const void* { return nullptr; };
        h.request_restart = [](const clap_host*) {};
        h.request_process = [](const clap_host*) {};
        h.request_callback = [](const clap_host* hh) {
            static_cast<Host*>(hh->host_data)->callbackPending = true;
        };
    }
};

// Consumes the fuzzer's bytes front to back; once they run out every read gives 0.
struct Reader {
    const uint8_t* p;
    size_t n;
    Reader(const uint8_t* data, size_t size) : p(data), n(size) {}
    bool empty() const { return n == 0; }
    uint8_t u8()
    {
        if (!n) return 0;
        --n;
        return *p++;
    }
    uint16_t u16() { return uint16_t(u8() | (u8() << 8)); }
    uint32_t u32() { return uint32_t(u16()) | (uint32_t(u16()) << 16); }
    uint64_t u64() { return uint64_t(u32()) | (uint64_t(u32()) << 32); }
    double f64()
    {
        uint64_t b = u64();
        double d;
        std::memcpy(&d, &b, sizeof d);
        return d;
    }
    // Up to max bytes as a string (embedded zeros kept).
    std::string bytes(size_t max)
    {
        size_t k = n < max ? n : max;
        std::string s(reinterpret_cast<const char*>(p), k);
        p += k;
        n -= k;
        return s;
    }
};

// A state stream that hands out its text in chunks of the given sizes (cycled), so that the
// loader sees every possible split of its input.
struct ChunkedIn {
    clap_istream s{};
    std::string data;
    std::string sizes;  // each byte + 1 is the length of one read (empty: whole requests)
    size_t pos = 0, call = 0;
    ChunkedIn(std::string d, std::string sz) : data(std::move(d)), sizes(std::move(sz))
    {
        s.ctx = this;
        s.read = [](const clap_istream* st, void* buf, uint64_t size) -> int64_t {
            auto* self = static_cast<ChunkedIn*>(st->ctx);
            size_t k = self->data.size() - self->pos;
            if (k > size) k = size_t(size);
            if (!self->sizes.empty()) {
                size_t lim = size_t(uint8_t(self->sizes[self->call % self->sizes.size()])) + 1;
                if (k > lim) k = lim;
            }
            ++self->call;
            std::memcpy(buf, self->data.data() + self->pos, k);
            self->pos += k;
            return int64_t(k);
        };
    }
};

struct StringOut {
    clap_ostream s{};
    std::string text;
    StringOut()
    {
        s.ctx = this;
        s.write = [](const clap_ostream* st, const void* buf, uint64_t size) -> int64_t {
            static_cast<StringOut*>(st->ctx)->text.append(static_cast<const char*>(buf), size);
            return int64_t(size);
        };
    }
};

// Stops the run with a message: libFuzzer records the input as a crash.
[[noreturn]] inline void fail(const char* what, const std::string& detail = {})
{
    std::fprintf(stderr, "INVARIANT BROKEN: %s %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace fz
