// Update installation, each beside its bare reference:
// - hashing a 200 MiB archive (aim: under 0.6 s, resident growth under 4 MiB) beside a bare
//   OpenSSL digest loop over the same file;
// - verifying build/Voltaro.app through the codesign tool, as the updater does (aim: under
//   150 ms), and in process, beside a bare SHA-256 of every file of the bundle (the floor of
//   any check that reads them all);
// - a 20 MiB signed ZIP from disk to a proven staged copy, beside the bare unpack by ditto.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/updater/archive_verification.h"
#include "platform/codesign.h"
#include "tests/support/sandbox.h"
#include "tests/support/signed_bundle.h"

namespace {

using namespace voltaro;
namespace fs = std::filesystem;

// Shared fixture on disk for the benchmarks below: one plain file to hash, and one signed bundle
// packed as a ZIP. The constructor does all the costly work once, and the timed loops only read
// these files or work on copies, so the order in which the benchmarks run doesn't change their
// input.
struct World {
    testing::Sandbox sandbox;
    testing::SigningFixture signer;
    fs::path hashFile;
    fs::path zip;
    World() {
        sandbox.env().set("VOLTARO_TOOLS_DIR", VOLTARO_TOOLS_DIR);
        fs::create_directories(sandbox.root() / "tmp");
        sandbox.env().set("TMPDIR", (sandbox.root() / "tmp").string());
        signer.trustRoot();
        fs::copy_file(fs::path(VOLTARO_BUILD_DIR) / "signing/development-root.pem",
                      platform::codesign::trustedRootsFolder() / "development-root.pem");
        hashFile = sandbox.root() / "archive-200MiB";
        writeRandom(hashFile, 200 << 20);
        const fs::path bundle = signer.makeBundle(sandbox.root(), "2.0.0");
        // The payload must be in place before sign, since a signature covers the bundle's content
        // as it stands; adding it afterwards would make verification fail. Random bytes barely
        // compress, so the ZIP stays near 20 MiB.
        writeRandom(bundle / "Contents/Resources/payload.bin", 20 << 20);
        signer.sign(bundle);
        zip = sandbox.root() / "release.zip";
        testing::writeArchive(zip, testing::ArchiveFormat::Zip, bundle);
    }
    static void writeRandom(const fs::path& path, std::size_t bytes) {
        // The fixed seed gives the same bytes on every run, which keeps timings comparable.
        std::mt19937_64 random(42);
        std::vector<std::uint64_t> chunk((1 << 20) / 8);
        std::ofstream out(path, std::ios::binary);
        // Writes whole 1 MiB chunks (131,072 words of 8 bytes), so a size that is no multiple of 1
        // MiB is rounded up; 200 << 20 takes exactly 200 passes.
        for (std::size_t done = 0; done < bytes; done += chunk.size() * 8) {
            for (auto& w : chunk) w = random();
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
        }
    }
};

// Built on the first call, so each benchmark calls it before its loop to keep the setup out of the
// timing, even where it needs none of the paths.
World& world() {
    static World w;
    return w;
}

// A high-water mark that never falls: the difference of two calls shows only growth beyond the
// earlier peak, and memory reused below that peak counts as 0.
long maxResidentKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_ComputeSHA256_200MiB(benchmark::State& state) {
    auto& w = world();
    // Read after world(), so that the fixture's own peak is already included and isn't charged to
    // the hashing.
    const long before = maxResidentKiB();
    for (auto _ : state) benchmark::DoNotOptimize(updater::computeSHA256(w.hashFile));
    state.counters["resident_growth_KiB"] = static_cast<double>(maxResidentKiB() - before);
    // The 64-bit iteration count widens the product: 11 passes give 2,306,867,200 bytes, more than
    // an int holds.
    state.SetBytesProcessed(state.iterations() * (200 << 20));
}
BENCHMARK(BM_ComputeSHA256_200MiB)->Unit(benchmark::kMillisecond);

void BM_BareOpenSSLDigest_200MiB(benchmark::State& state) {
    auto& w = world();
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        const int fd = ::open(w.hashFile.c_str(), O_RDONLY | O_CLOEXEC);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        ssize_t n;
        // Only the n bytes just read are hashed, so a short read never mixes in leftovers of the
        // previous one; 0 at end of file ends the loop.
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
            EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(n));
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(ctx, out, &length);
        EVP_MD_CTX_free(ctx);
        ::close(fd);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * (200 << 20));
}
BENCHMARK(BM_BareOpenSSLDigest_200MiB)->Unit(benchmark::kMillisecond);

void BM_VerifyBuiltBundleThroughTheTool(benchmark::State& state) {
    world();
    for (auto _ : state) {
        auto status = updater::runTool("/usr/bin/codesign", {"--verify", "--deep", "--strict", VOLTARO_BUNDLE_DIR});
        // Both a missing status and a non-zero exit count as failure, so a failed check isn't
        // reported as a fast one.
        if (!status || *status != 0) state.SkipWithError("the built bundle does not verify");
    }
}
BENCHMARK(BM_VerifyBuiltBundleThroughTheTool)->Unit(benchmark::kMillisecond);

void BM_VerifyBuiltBundleInProcess(benchmark::State& state) {
    world();
    // Must follow world(), which copies the development root into the trusted folder. Loading the
    // keys here leaves it out of the measured time.
    const auto roots = platform::codesign::trustedRootKeys(std::nullopt);
    for (auto _ : state)
        if (!platform::codesign::verify(VOLTARO_BUNDLE_DIR, roots)) state.SkipWithError("no verification");
}
BENCHMARK(BM_VerifyBuiltBundleInProcess)->Unit(benchmark::kMillisecond);

// Walking the tree and opening the files are timed too. Links to files are hashed through their
// target, while linked directories aren't entered.
void BM_BareHashOfTheBundleFiles(benchmark::State& state) {
    world();
    for (auto _ : state)
        for (const auto& e : fs::recursive_directory_iterator(VOLTARO_BUNDLE_DIR))
            if (e.is_regular_file()) benchmark::DoNotOptimize(updater::computeSHA256(e.path()));
}
BENCHMARK(BM_BareHashOfTheBundleFiles)->Unit(benchmark::kMillisecond);

void BM_Zip20MiBFromDiskToReady(benchmark::State& state) {
    auto& w = world();
    auto folder = updater::privateTemporaryDirectory();
    updater::UpdateReleaseInfo info;
    // The same version as the bundle made in World and the staging folder below.
    info.version = "2.0.0";
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass gets its own copy under a fresh name, made while the clock is stopped, so the
        // shared ZIP stays untouched.
        const fs::path archive = *folder / ("Voltaro-dl-" + updater::makeUUID());
        fs::copy_file(w.zip, archive);
        state.ResumeTiming();
        auto staged = updater::verifyAndStageArchive(archive, "zip", info, updater::stagingRootDirectory() / "2.0.0",
                                                     std::string("TESTTEAM01"), "com.voltaro.Voltaro");
        // The result holds a path only on success; any other alternative marks the run as failed.
        if (!std::holds_alternative<fs::path>(staged)) state.SkipWithError("not staged");
    }
}
BENCHMARK(BM_Zip20MiBFromDiskToReady)->Unit(benchmark::kMillisecond);

void BM_BareUnzip20MiB(benchmark::State& state) {
    auto& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path into = w.sandbox.root() / "unzip";
        // Empties the previous pass's output off the clock, so ditto always unpacks into a new
        // folder; on the first pass there is nothing to remove, which is no error.
        fs::remove_all(into);
        fs::create_directories(into);
        state.ResumeTiming();
        auto status = updater::runTool("/usr/bin/ditto", {"-xk", w.zip.string(), into.string()});
        if (!status || *status != 0) state.SkipWithError("unzip failed");
    }
}
BENCHMARK(BM_BareUnzip20MiB)->Unit(benchmark::kMillisecond);

}  // namespace
