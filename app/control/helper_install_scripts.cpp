/*
 * Builds, as plain strings, the property list, the install and removal scripts and the AppleScript
 * command that carries a script. Folders come from an InstallLayout, and each value goes into the
 * scripts through shellQuote, either as a variable assignment or as a direct argument. The install
 * script embeds the property list with placeholders and fills them with sed, so the label and
 * paths have to pass isSafeForTemplate first; the builders do not check this themselves.
 */
#include "app/control/helper_install_scripts.h"

#include "platform/paths.h"

namespace voltaro {

namespace fs = std::filesystem;

InstallLayout InstallLayout::current() {
    InstallLayout layout;
    layout.privilegedHelperToolsDir = platform::paths::privilegedHelperToolsDir();
    layout.launchDaemonsDir = platform::paths::launchDaemonsDir();
    layout.logsDir = platform::paths::systemPath("/Library/Logs");
    layout.launchctl = platform::paths::tool("/bin/launchctl");
    return layout;
}

fs::path InstallLayout::installedHelper(std::string_view label) const { return privilegedHelperToolsDir / label; }

fs::path InstallLayout::installedPlist(std::string_view label) const {
    // Joined as text, so a dotted label keeps all its parts: a.b gives a.b.plist.
    return launchDaemonsDir / (std::string(label) + ".plist");
}

namespace install_scripts {

std::string shellQuote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // Closes the quoted run, adds an escaped quote and opens a new run: it's becomes
        // 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += "'";
    return out;
}

std::string appleScriptEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

bool isSafeForTemplate(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        switch (c) {
        // In the sed replacement | ends the expression, & inserts the matched text and a backslash
        // escapes; < > & and the quotes matter to the XML, and a line break would split the sed
        // command.
        case '|': case '&': case '\\': case '<': case '>': case '"': case '\'': case '\n': case '\r': case '\0':
            return false;
        default:
            break;
        }
    }
    return true;
}

namespace {

std::string plistText(std::string_view label, std::string_view program, const InstallLayout& layout) {
    std::string text;
    text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    text += "<plist version=\"1.0\">\n<dict>\n";
    text += "\t<key>Label</key>\n\t<string>" + std::string(label) + "</string>\n";
    text += "\t<key>Program</key>\n\t<string>" + std::string(program) + "</string>\n";
    // The Mach service carries the same name as the job, so a client connects by the label.
    text += "\t<key>MachServices</key>\n\t<dict>\n\t\t<key>" + std::string(label) + "</key>\n\t\t<true/>\n\t</dict>\n";
    text += "\t<key>StandardOutPath</key>\n\t<string>" + layout.standardOutLog().string() + "</string>\n";
    text += "\t<key>StandardErrorPath</key>\n\t<string>" + layout.standardErrorLog().string() + "</string>\n";
    text += "</dict>\n</plist>\n";
    return text;
}

std::string layoutVariables(const InstallLayout& layout, std::string_view label) {
    std::string s;
    s += "LABEL=" + shellQuote(label) + "\n";
    s += "LAUNCHCTL=" + shellQuote(layout.launchctl.string()) + "\n";
    s += "TOOLS_DIR=" + shellQuote(layout.privilegedHelperToolsDir.string()) + "\n";
    s += "DAEMONS_DIR=" + shellQuote(layout.launchDaemonsDir.string()) + "\n";
    // Expanded by the shell when the script runs; these two must keep naming the same files as
    // installedHelper and installedPlist.
    s += "DST=\"$TOOLS_DIR/$LABEL\"\n";
    s += "PLIST=\"$DAEMONS_DIR/$LABEL.plist\"\n";
    return s;
}

}  // namespace

std::string launchdPlistTemplate(const InstallLayout& layout) {
    return plistText(kLabelPlaceholder, kProgramPlaceholder, layout);
}

std::string launchdPlist(const InstallLayout& layout, std::string_view label) {
    return plistText(label, layout.installedHelper(label).string(), layout);
}

std::string installScript(const InstallLayout& layout, std::string_view label, const fs::path& source,
                          std::string_view expectedSha256) {
    // With set -e a failing step ends the script with a non-zero status, so "installed" is printed
    // only after kickstart has succeeded.
    std::string s = "#!/bin/bash\nset -e\n";
    s += layoutVariables(layout, label);
    s += "SRC=" + shellQuote(source.string()) + "\n";
    s += "EXPECTED_SHA256=" + shellQuote(expectedSha256) + "\n";
    s += "mkdir -p \"$TOOLS_DIR\" \"$DAEMONS_DIR\"\n";
    // An old instance is unloaded first, since bootstrap fails for a label that is already loaded.
    // On a first install there is nothing to unload, hence the || true.
    s += "\"$LAUNCHCTL\" bootout \"system/$LABEL\" 2>/dev/null || true\n";
    // The copy is checked inside the root-owned folder, so the file that is put in place is
    // the file whose digest was compared, whatever happens to the source meanwhile.
    s += "STAGED=\"$(mktemp \"$TOOLS_DIR/.$LABEL.XXXXXX\")\"\n";
    s += "cp -f \"$SRC\" \"$STAGED\"\n";
    s += "if command -v shasum >/dev/null 2>&1; then\n"
         "  ACTUAL_SHA256=\"$(shasum -a 256 \"$STAGED\" | cut -d ' ' -f 1)\"\n"
         "else\n"
         "  ACTUAL_SHA256=\"$(sha256sum \"$STAGED\" | cut -d ' ' -f 1)\"\n"
         "fi\n";
    s += "if [ \"$ACTUAL_SHA256\" != \"$EXPECTED_SHA256\" ]; then\n"
         "  rm -f \"$STAGED\"\n"
         "  echo \"Helper 校验失败：SHA-256 与 App 包记录不符\" >&2\n"
         "  exit 1\n"
         "fi\n";
    s += "chown 0:0 \"$STAGED\"\n";
    s += "chmod 755 \"$STAGED\"\n";
    // The staged file lies in the same folder as the target, so this is a rename and the target
    // path never shows a half-copied helper. Owner and mode are already set by then.
    s += "mv -f \"$STAGED\" \"$DST\"\n";
    // The quoted delimiter stops the shell from expanding anything in the property list; only the
    // sed step below changes it.
    s += "cat > \"$PLIST\" <<'PLISTEOF'\n";
    s += launchdPlistTemplate(layout);
    s += "PLISTEOF\n";
    s += "sed -i.bak \"s|LABEL_PLACEHOLDER|$LABEL|g; s|DST_PLACEHOLDER|$DST|g\" \"$PLIST\"\n";
    s += "rm -f \"$PLIST.bak\"\n";
    // Owner and mode come before bootstrap because launchd rejects a daemon property list that is
    // not owned by root or that others can write.
    s += "chown 0:0 \"$PLIST\"\n";
    s += "chmod 644 \"$PLIST\"\n";
    s += "\"$LAUNCHCTL\" bootstrap system \"$PLIST\"\n";
    s += "\"$LAUNCHCTL\" kickstart -k \"system/$LABEL\"\n";
    s += "echo installed\n";
    return s;
}

std::string removalScript(const InstallLayout& layout, std::string_view label) {
    // Without set -e a failed rm does not stop the later ones; the existence test near the end
    // decides the exit status.
    std::string s = "#!/bin/bash\n";
    s += layoutVariables(layout, label);
    s += "\"$LAUNCHCTL\" bootout \"system/$LABEL\" 2>/dev/null || true\n";
    s += "rm -f \"$PLIST\"\n";
    s += "rm -f \"$DST\"\n";
    s += "rm -f " + shellQuote(layout.standardOutLog().string()) + "\n";
    s += "rm -f " + shellQuote(layout.standardErrorLog().string()) + "\n";
    s += "if [ -e \"$PLIST\" ] || [ -e \"$DST\" ]; then\n"
         "  echo \"仍有残留：$PLIST $DST\" >&2\n"
         "  exit 1\n"
         "fi\n";
    s += "echo cleaned\n";
    return s;
}

std::string administratorCommand(std::string_view scriptText) {
    // The order of the two quotings matters: the shell layer goes inside, the AppleScript layer
    // around it. A ' in the script becomes '\'' and then '\\'' in the literal; AppleScript undoes
    // the outer step and the shell the inner one.
    return "do shell script \"" + appleScriptEscape("/bin/bash -c " + shellQuote(scriptText)) +
           "\" with administrator privileges";
}

}  // namespace install_scripts
}  // namespace voltaro
