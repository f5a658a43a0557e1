// The `codesign` stand-in: the platform's verifier and signer with codesign's arguments.
//   codesign --verify [--deep] [--strict] B    exit 0 only for a valid bundle
//   codesign -dvv B                            "TeamIdentifier=<team>" on stderr, from a verified
//                                              signature only ("not set" otherwise)
//   codesign --force --sign CERT --key KEY B   signs B with the certificate file and its key
// and two verbs of the build and the tests, which macOS does with other tools:
//   codesign --generate-key PRIVATE PUBLIC     a fresh Ed25519 key pair as PEM files (0600/0644)
//   codesign --issue-certificate --team T --root-key ROOT --key KEY OUT
// Trusted roots: the release root beside this executable and the protected TrustedRoots folder.
#include "platform/codesign.h"
#include "platform/files.h"
#include "sim/tool_standins.h"

namespace sim {

namespace {

namespace codesign = platform::codesign;

CommandResult fail(int code, const std::string& message) {
    return {code, {}, "codesign: " + message + "\n"};
}

platform::Result<codesign::VerifiedSignature> verifyBundle(const std::string& bundle) {
    return codesign::verify(bundle, codesign::trustedRootKeys(codesign::releaseRootFile()));
}

CommandResult display(const std::string& bundle) {
    auto verified = verifyBundle(bundle);
    // The path and the identifier are outside text: escaped, so neither can forge a line.
    std::string out = "Executable=" + codesign::escapeText(bundle) + "\n";
    if (verified) {
        out += "Identifier=" + codesign::escapeText(verified->identifier) + "\nTeamIdentifier=" + verified->team + "\n";
        return {0, {}, out};
    }
    return {1, {}, out + "TeamIdentifier=not set\n"};
}

CommandResult signBundle(const std::string& certificatePath, const std::string& keyPath, const std::string& bundle) {
    auto certificateText = platform::files::readFile(certificatePath, 64 * 1024);
    if (!certificateText) return fail(1, certificateText.errorMessage());
    auto certificate = codesign::parseCertificate(*certificateText);
    if (!certificate) return fail(1, certificate.errorMessage());
    auto key = platform::files::readFile(keyPath, 64 * 1024);
    if (!key) return fail(1, key.errorMessage());
    if (auto s = codesign::sign(bundle, *certificate, *key); !s) return fail(1, bundle + ": " + s.errorMessage());
    return {0, {}, bundle + ": signed bundle\n"};
}

CommandResult generateKey(const std::string& privatePath, const std::string& publicPath) {
    auto pair = codesign::generateKeyPair();
    if (!pair) return fail(1, pair.errorMessage());
    if (auto s = platform::files::writeAtomically(privatePath, pair->privatePem, 0600); !s)
        return fail(1, s.errorMessage());
    if (auto s = platform::files::writeAtomically(publicPath, pair->publicPem, 0644); !s)
        return fail(1, s.errorMessage());
    return {0, {}, {}};
}

CommandResult issue(const std::vector<std::string>& a) {
    std::string team, rootKey, key, out;
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i] == "--team" && i + 1 < a.size())
            team = a[++i];
        else if (a[i] == "--root-key" && i + 1 < a.size())
            rootKey = a[++i];
        else if (a[i] == "--key" && i + 1 < a.size())
            key = a[++i];
        else if (out.empty())
            out = a[i];
        else
            return fail(64, "unexpected argument " + a[i]);
    }
    if (team.empty() || rootKey.empty() || key.empty() || out.empty())
        return fail(64, "usage: --issue-certificate --team T --root-key ROOT --key KEY OUT");
    auto rootPem = platform::files::readFile(rootKey, 64 * 1024);
    auto keyPem = platform::files::readFile(key, 64 * 1024);
    if (!rootPem || !keyPem) return fail(1, !rootPem ? rootPem.errorMessage() : keyPem.errorMessage());
    auto certificate = codesign::issueCertificate(team, *keyPem, *rootPem);
    if (!certificate) return fail(1, certificate.errorMessage());
    if (auto s = platform::files::writeAtomically(out, codesign::formatCertificate(*certificate)); !s)
        return fail(1, s.errorMessage());
    return {0, {}, {}};
}

}  // namespace

CommandResult runCodesign(const std::vector<std::string>& a) {
    const char* usage = "usage: codesign --verify [--deep] [--strict] B | -dvv B | --force --sign CERT --key KEY B";
    if (a.empty()) return fail(64, usage);
    if (a[0] == "--generate-key") return a.size() == 3 ? generateKey(a[1], a[2]) : fail(64, "--generate-key PRIV PUB");
    if (a[0] == "--issue-certificate") return issue(a);
    if (a[0] == "-dvv" || a[0] == "-d" || a[0] == "--display") {
        if (a.size() != 2) return fail(64, usage);
        return display(a[1]);
    }
    bool verifying = false, signing = false;
    std::string certificate, key, bundle;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == "--verify" || a[i] == "-v")
            verifying = true;
        else if (a[i] == "--deep" || a[i] == "--strict" || a[i] == "--force" || a[i] == "-f")
            continue;
        else if ((a[i] == "--sign" || a[i] == "-s") && i + 1 < a.size())
            signing = true, certificate = a[++i];
        else if (a[i] == "--key" && i + 1 < a.size())
            key = a[++i];
        else if (!a[i].empty() && a[i][0] == '-')
            return fail(64, "unknown option " + a[i]);
        else if (bundle.empty())
            bundle = a[i];
        else
            return fail(64, usage);
    }
    if (bundle.empty() || verifying == signing) return fail(64, usage);
    if (signing) {
        if (key.empty()) return fail(64, "--sign needs --key KEY");
        return signBundle(certificate, key, bundle);
    }
    auto verified = verifyBundle(bundle);
    if (!verified) return fail(1, bundle + ": " + verified.errorMessage());
    return {0, {}, bundle + ": valid on disk\n" + bundle + ": satisfies its Designated Requirement\n"};
}

}  // namespace sim
