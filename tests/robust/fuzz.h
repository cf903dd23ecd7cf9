// The input fuzzer: flthost's readers in process over mutated PNG, EXR, id-map and settings bytes.
// A case is drawn from (format, seed, index) alone, so any case can be drawn again to replay it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace fuzz {

using Bytes = std::vector<uint8_t>;

class Random {
public:
    explicit Random(uint64_t state) : state_(state) {}
    uint64_t Next();
    uint32_t Below(uint32_t n);  // 0 .. n - 1; 0 when n is 0
    bool Percent(uint32_t p) { return Below(100) < p; }
    template <class T, size_t N>
    T Pick(const T (&choices)[N]) {
        return choices[Below(N)];
    }
    template <class T>
    T Pick(std::initializer_list<T> choices) {
        return choices.begin()[Below(static_cast<uint32_t>(choices.size()))];
    }

private:
    uint64_t state_;
};

// Run: a PNG or EXR frame through flthost's whole run, in process. Jpeg, Tiff: their modules read the
// file and, when they take it, write it again from what they kept.
enum class Format { Png, Exr, IdMap, Settings, Run, Jpeg, Tiff };
constexpr Format kFormats[] = {Format::Png, Format::Exr,  Format::IdMap, Format::Settings,
                               Format::Run, Format::Jpeg, Format::Tiff};
const char* FormatName(Format format);
bool FormatFromName(const std::string& name, Format& format);

// A valid input to mutate. variant: for an id map the pass read (0 object, 1 material), for a
// settings block the plug-in (an index into Plugins()).
struct Seed {
    std::string name;
    Bytes bytes;
    int variant = 0;
};
const std::vector<Seed>& Seeds(Format format);

// The plug-ins the settings cases run, by file name.
const std::vector<std::string>& PluginFiles();

// One case: the bytes, the variant and the mutations that made them.
struct Case {
    Format format = Format::Png;
    uint64_t seed = 0, index = 0;
    int variant = 0;
    Bytes bytes;
    std::string how;
};
Case DrawCase(Format format, uint64_t seed, uint64_t index);

// A PNG's big-endian words, and one chunk as the file holds it (length, type, data, CRC).
uint32_t BigEndian32(const uint8_t* p);
Bytes ChunkBytes(const std::string& type, const Bytes& data);

// Mutations: any bytes, and changes that know the format and repair checksums and tables.
void MutateBlindly(Bytes& bytes, Random& random, std::string& how);
void MutatePng(Bytes& bytes, Random& random, std::string& how);
void MutateExr(Bytes& bytes, Random& random, std::string& how);
void MutateSettings(Bytes& bytes, Random& random, std::string& how);

// What the formats' rules say of a file: empty when nothing is wrong with it, else the fault. For a
// PNG the verdict is whole (valid files must be read); for an OpenEXR it covers the header and the
// offset table (a fault found must make the file refused).
std::string PngFault(const Bytes& bytes);
std::string ExrFault(const Bytes& bytes);
// A verdict that begins so is none: readers may take the file or refuse it.
constexpr const char* kDoubt = "doubtful: ";

// Runs the case's reader (or plug-in); empty when every rule held, else what went wrong.
// decoded tells whether the input was taken as good.
std::string RunCase(const Case& c, bool& decoded);

}  // namespace fuzz
