/*
 * Builds two texts from the table of commands: a roff manual page and a bash completion script.
 * Both walk commands() and commonOptions() and leave hidden options out, so a change in the table
 * reaches both without an edit here. The page grows as one string that the helpers append to, so
 * the order of calls is the order of sections, and table text passes through roff() before it
 * lands among roff requests. The script is made by collecting names and options into lists first,
 * then filling them into a shell template. Both are returned as strings; nothing is written here.
 */
#include "manual.h"

#include <QStringList>

#include <map>

#include "commands.h"
#include "hidfw_texts.h"

namespace hidfw {

namespace {

// Text as roff takes it: a backslash written out, every '-' a minus (so
// that an option copied from the page works), and no line that begins
// with a control character.
QString roff(const QString &text)
{
    // Backslashes go first, because the later steps add backslashes of their own: `a\-b` becomes
    // `a\e\-b`, while the other order would escape the one that belongs to the minus.
    QString out = text;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\e"));
    out.replace(QLatin1Char('-'), QStringLiteral("\\-"));
    // Chinese has no spaces to break a line at: a break point after each
    // Han character and full-width sign.
    QString breakable;
    breakable.reserve(out.size());
    for (const QChar c : qAsConst(out)) {
        breakable += c;
        // The first range also takes in kana and CJK punctuation such as U+3002. Characters above
        // U+FFFF arrive here as surrogate pairs, which lie outside both ranges, and get no break
        // point.
        if ((c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF)
            || (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF))
            breakable += QStringLiteral("\\:");
    }
    out = breakable;
    // roff looks for a control character only at the start of a line, so the text is guarded line
    // by line. `\&` prints nothing but makes the line begin with something other than the dot or
    // quote.
    QStringList lines = out.split(QLatin1Char('\n'));
    for (QString &l : lines)
        if (l.startsWith(QLatin1Char('.')) || l.startsWith(QLatin1Char('\'')))
            l.prepend(QStringLiteral("\\&"));
    return lines.join(QLatin1Char('\n'));
}

// The table holds names without dashes, separated by commas: "h,help" would give a bold -h and
// --help, followed by the value's name in italics if there is one. The font escapes are added
// outside roff(), which would otherwise turn them into visible text.
QString optionNames(const option_spec &o)
{
    QStringList names;
    for (const QString &n : QString::fromLatin1(o.names).split(QLatin1Char(',')))
        names << QStringLiteral("\\fB%1\\fR")
                     .arg(roff((n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n));
    QString text = names.join(QStringLiteral(", "));
    if (o.value)
        text += QStringLiteral(" \\fI%1\\fR").arg(roff(QLatin1String(o.value)));
    return text;
}

// Each option is a .TP entry: the line after the request is the tag, the next one the indented
// description. The description is translated here, when the page is made.
void addOptions(QString &page, const std::vector<option_spec> &options)
{
    for (const option_spec &o : options) {
        if (o.hidden)
            continue;
        page += QStringLiteral(".TP\n%1\n%2\n").arg(optionNames(o), roff(tr(o.description)));
    }
}

// A command's more help: its paragraphs, each a roff paragraph.
void addDetails(QString &page, const command_spec &c)
{
    if (!c.details)
        return;
    // Skipping empty parts lets the text separate paragraphs with blank lines without producing
    // empty .PP requests.
    for (const QString &p : c.details().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        page += QStringLiteral(".PP\n%1\n").arg(roff(p));
}

// The meanings are taken as they stand, without the tr() that option descriptions get in
// addOptions().
void addExits(QString &page, const std::vector<exit_meaning> &exits)
{
    for (const exit_meaning &e : exits)
        page += QStringLiteral(".TP\n.B %1\n%2\n").arg(roff(exitCodeText(e.code)), roff(e.text));
}

}  // namespace

// Headings and descriptions are translated while the page is put together, so the language has to
// be chosen before this is called.
QString manualPage(const QString &date, const QString &version)
{
    // Left-aligned (a line of Chinese has no spaces to stretch), and no
    // word hyphenated (names and options are copied from the page).
    QString page = QStringLiteral(".TH HIDFW 1 \"%1\" \"orvanta_tools %2\" \"%3\"\n.ad l\n.nh\n")
                       .arg(date, version, tr("User Commands"));
    // The form "name \- summary" is what manual page indexers such as mandb read for whatis and
    // apropos.
    page += QStringLiteral(".SH %1\nhidfw \\- %2\n")
                .arg(tr("NAME"), roff(tr("upgrade the firmware of the gaming device on the command line")));
    page += QStringLiteral(".SH %1\n").arg(tr("SYNOPSIS"));
    // The .br after each usage keeps one command to a line; without it roff would fill them into a
    // paragraph.
    for (const command_spec &c : commands())
        page += QStringLiteral(".B %1\n.br\n").arg(roff(usageOf(c)));
    page +=
        QStringLiteral(".SH %1\n.PP\n%2\n.PP\n%3\n")
            .arg(tr("DESCRIPTION"),
                 roff(
                     tr("hidfw does what the window orvanta_tools does, without a window: it upgrades the "
                        "attached device with an update.bin, through the same device library and with the "
                        "same steps and pauses. It also lists the attached devices, shows what an update.bin "
                        "holds and builds one, and replays and redacts recordings of the device library's "
                        "traffic.")),
                 roff(tr("Each command prints its steps as text for people, or with --json as JSON for "
                         "programs, and ends with an exit code that says how it ended.")));
    page += QStringLiteral(".SH %1\n").arg(tr("COMMANDS"));
    for (const command_spec &c : commands()) {
        page += QStringLiteral(".SS \"%1\"\n%2\n").arg(roff(usageOf(c)), roff(tr(c.summary)));
        addDetails(page, c);
        // This looks at the whole list, hidden options included, while addOptions() then drops the
        // hidden ones.
        if (!c.options.empty()) {
            page += QStringLiteral(".PP\n%1\n").arg(roff(tr("Options:")));
            addOptions(page, c.options);
        }
        page += QStringLiteral(".PP\n%1\n").arg(roff(tr("Exit codes:")));
        addExits(page, exitsOf(c));
    }
    page += QStringLiteral(".SH %1\n%2\n")
                .arg(tr("OPTIONS"), roff(tr("Options of every command, before or after it:")));
    addOptions(page, commonOptions());
    // Every exit code once; what 1 means, command by command.
    page += QStringLiteral(".SH %1\n").arg(tr("EXIT STATUS"));
    // The map puts the codes in ascending order, and within a code the uses keep the order of the
    // command table.
    std::map<int, std::vector<std::pair<QString, QString>>> codes;
    for (const command_spec &c : commands())
        for (const exit_meaning &e : exitsOf(c))
            codes[e.code].emplace_back(QLatin1String(c.name), e.text);
    for (const auto &[code, uses] : codes) {
        page += QStringLiteral(".TP\n.B %1\n").arg(roff(exitCodeText(code)));
        // A code that means the same for every command using it is explained once, without command
        // names. Otherwise the meanings are listed by command, as in "first: text; second: other
        // text". An entry exists only because a use was added to it, so front() has an element.
        bool same = true;
        for (const auto &u : uses)
            same = same && u.second == uses.front().second;
        if (same) {
            page += roff(uses.front().second) + QLatin1Char('\n');
            continue;
        }
        QStringList parts;
        for (const auto &u : uses)
            parts << QStringLiteral("%1: %2").arg(u.first, u.second);
        page += roff(parts.join(QStringLiteral("; "))) + QLatin1Char('\n');
    }
    page += QStringLiteral(".SH %1\n.BR orvanta_tools (1)\n").arg(tr("SEE ALSO"));
    return page;
}

QString bashCompletion()
{
    // The script works with or without the bash-completion package: it calls _filedir and
    // _init_completion when they are defined, and otherwise falls back on compgen and COMP_WORDS.
    QString script = QStringLiteral(
        "# bash completion for hidfw, made from its table of commands (src/hidfw/manual.cpp)\n"
        "_hidfw_files()\n"
        "{\n"
        "    if declare -F _filedir >/dev/null; then _filedir; else COMPREPLY=($(compgen -f -- \"$cur\")); fi\n"
        "}\n"
        "_hidfw()\n"
        "{\n"
        "    local cur prev words cword\n"
        "    if declare -F _init_completion >/dev/null; then\n"
        "        _init_completion || return\n"
        "    else\n"
        "        COMPREPLY=() cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "        words=(\"${COMP_WORDS[@]}\") cword=$COMP_CWORD\n"
        "    fi\n");
    QStringList names, common;
    for (const command_spec &c : commands())
        names << QLatin1String(c.name);
    QStringList fileOptions, wordOptions;
    // Appends the dashed names to `shown` and, on the way, sorts options that take a value by what
    // can complete it: "en|zh" goes to the word list, a value containing FILE or equal to RAW to
    // the file list. Any other value joins neither, so the script has no special completion for
    // it.
    auto collect = [&](const std::vector<option_spec> &options, QStringList &shown) {
        for (const option_spec &o : options) {
            if (o.hidden)
                continue;
            for (const QString &n : QString::fromLatin1(o.names).split(QLatin1Char(','))) {
                const QString dashed = (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
                shown << dashed;
                const QString value = o.value ? QLatin1String(o.value) : QString();
                if (value == QLatin1String("en|zh"))
                    wordOptions << dashed;
                else if (!value.isEmpty()
                         && (value.contains(QLatin1String("FILE")) || value == QLatin1String("RAW")))
                    fileOptions << dashed;
            }
        }
    };
    // The common options are collected before the loop because each command's list ends with them.
    collect(commonOptions(), common);
    QString perCommand;
    for (const command_spec &c : commands()) {
        QStringList own;
        collect(c.options, own);
        // One branch of the script's `case $command`, setting the options to offer and whether
        // plain words are completed as files.
        perCommand += QStringLiteral("        %1) opts=\"%2\" positional=%3 ;;\n")
                          .arg(QLatin1String(c.name), (own + common).join(QLatin1Char(' ')),
                               c.file_arguments ? QStringLiteral("files") : QStringLiteral("none"));
    }
    // Commands may share an option name, which collect() then adds once per command; the case
    // patterns need it only once.
    fileOptions.removeDuplicates();
    wordOptions.removeDuplicates();
    // The first matching pattern wins, so the options with a word value and `--` must stand before
    // `-*`. In `hidfw --lang zh upgrade -`, the loop meets --lang at 1, skips zh, and takes
    // upgrade at 3 as the command. The same %1 list later offers en and zh when the previous word
    // is such an option. All five lists go in with one arg() call, which does not search inserted
    // text for further placeholders.
    script += QStringLiteral("    # The command: the first word that is no option, nor the value of --lang.\n"
                             "    local command= i\n"
                             "    for ((i = 1; i < cword; i++)); do\n"
                             "        case ${words[i]} in\n"
                             "            %1) ((i++)) ;;\n"
                             "            --) break ;;\n"
                             "            -*) ;;\n"
                             "            *) command=${words[i]}; break ;;\n"
                             "        esac\n"
                             "    done\n"
                             "    case $prev in\n"
                             "        %1) COMPREPLY=($(compgen -W \"en zh\" -- \"$cur\")); return ;;\n"
                             "        %2) _hidfw_files; return ;;\n"
                             "    esac\n"
                             "    local opts positional\n"
                             "    case $command in\n"
                             "        \"\") COMPREPLY=($(compgen -W \"%3 %4\" -- \"$cur\")); return ;;\n"
                             "%5"
                             "        *) return ;;\n"
                             "    esac\n"
                             "    if [[ $cur == -* ]]; then\n"
                             "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
                             "    elif [[ $positional == files ]]; then\n"
                             "        _hidfw_files\n"
                             "    fi\n"
                             "}\n"
                             "complete -F _hidfw hidfw\n")
                  .arg(wordOptions.join(QLatin1Char('|')), fileOptions.join(QLatin1Char('|')),
                       names.join(QLatin1Char(' ')), common.join(QLatin1Char(' ')), perCommand);
    return script;
}

}  // namespace hidfw
