/*
 * Gives the command line's own messages in English or Chinese. The English text itself is the key:
 * callers pass it to tr(), which returns it as it is unless the selected language is Chinese, and
 * otherwise looks up its row in one constant table. A text without a row falls back to English, so
 * a missing translation costs the language but not the message. The language is shared state in
 * lng::selector, read at each call, and has to be set before the texts are fetched. Other code can
 * walk the whole table through a pair of pointers.
 */
#include "hidfw_texts.h"

#include <iterator>

#include "i18n/lng.h"

namespace hidfw {

namespace {

// clang-format off
const text_row kRows[] = {
    // The help.
    {"Usage: %1", "用法：%1"},
    {"Commands:", "命令："},
    {"Options:", "选项："},
    {"hidfw <command> --help shows the help of one command.\n"
     "Every command takes --help, --version and --verbose (which also prints\n"
     "the device library's events); -- ends the options.\n",
     "hidfw <command> --help 显示一个命令的帮助。\n"
     "每个命令都接受 --help、--version 和 --verbose（它还会打印设备库的事件）；\n"
     "-- 结束选项。\n"},
    {"shows this help", "显示本帮助"},
    {"shows the version", "显示版本"},
    {"also prints the device library's events", "同时打印设备库的事件"},
    {"prints one JSON object", "输出一个 JSON 对象"},
    {"prints one JSON object per line", "每行输出一个 JSON 对象"},
    {"the texts' language: en or zh", "文字的语言：en 或 zh"},
    {"Options of every command, before or after it:", "每个命令都接受的选项（放在命令之前或之后均可）："},
    {"hidfw <command> --help shows a command's arguments, options and exit codes; -- ends the options.",
     "hidfw <command> --help 显示一个命令的参数、选项和退出码；-- 结束选项。"},
    // Usage errors.
    {"unknown command '%1' (see hidfw --help)", "未知的命令“%1”（见 hidfw --help）"},
    {"unknown option '%1%2'", "未知的选项“%1%2”"},
    {"%1 given twice", "%1 给出了两次"},
    {"%1 needs a value", "%1 需要一个值"},
    {"%1 is missing", "缺少 %1"},
    {"no command given (see hidfw --help)", "没有给出命令（见 hidfw --help）"},
    {"unexpected argument '%1'", "多余的参数“%1”"},
    {"--lang takes en or zh", "--lang 只接受 en 或 zh"},
    // hidfw devices.
    {"Lists the attached devices.", "列出所连接的设备。"},
    {"Prints index, id_text and path separated by tabs, a device a line; or with --json one object "
     "{\"devices\": [{\"index\", \"id_text\", \"path\", \"aux\"}], \"calling_convention\", "
     "\"library\": {\"kind\", \"file\"}}. The calling convention is x64, or on 32-bit x86 cdecl or "
     "stdcall as the library's calls showed (--verbose says it too); the library's kind is vendor or "
     "simulated, and the simulated device library is named on stderr too.",
     "每台设备一行，输出序号、id_text 和路径，以制表符分隔；或者用 --json 输出一个对象 "
     "{\"devices\": [{\"index\", \"id_text\", \"path\", \"aux\"}], \"calling_convention\", \"library\": "
     "{\"kind\", \"file\"}}。调用约定在 x64 上为 x64，在 32 位 x86 上为设备库的调用所表明的 cdecl 或 "
     "stdcall（--verbose 也会说明）；设备库的种类为 vendor（厂商的）或 simulated（模拟的），"
     "模拟设备库也会在标准错误输出中指明。"},
    {"no device attached", "没有连接设备"},
    {"%1: calling convention %2", "%1：调用约定 %2"},
    // hidfw upgrade.
    {"Upgrades the attached device with FILE, as the window's button does.",
     "用 FILE 升级所连接的设备，与窗口中的按钮相同。"},
    {"fails (exit 9) when the device does not come back in application mode",
     "设备没有以应用模式回来时即为失败（退出码 9）"},
    {"Without FILE, the update.bin in hidfw's own folder, the file the window takes (not the one in the "
     "working directory).",
     "不给出 FILE 时，使用 hidfw 所在文件夹中的 update.bin，即窗口所用的文件（而不是工作目录中的那个）。"},
    {"Exit codes:", "退出码："},
    {"success", "成功"},
    {"the device library is missing or cannot serve", "缺少设备库，或设备库无法使用"},
    {"usage error", "用法错误"},
    {"with --verify: the device did not come back in application mode, or no device can be tied to the run",
     "使用 --verify 时：设备没有以应用模式回来，或者没有设备能确定属于本次运行"},
    {"interrupted by signal N after the switch into the bootloader (130 for Ctrl-C); the run was taken to "
     "its end first, unless a second interruption ended it at once",
     "切换到 bootloader 之后被信号 N 中断（Ctrl-C 为 130）；运行会先进行到结束，除非第二次中断令其立即停止"},
    // A run and the look at the device after it.
    {"Upgrade succeeded.", "升级成功。"},
    {"Upgrade failed.", "升级失败。"},
    {"The device is back in application mode: %1", "设备已回到应用模式：%1"},
    {"The device did not recover: it is still in its bootloader. Run the upgrade again.",
     "设备没有恢复：它仍处于 bootloader 模式。请再运行一次升级。"},
    {"Cannot tell whether the upgraded device came back: no device listed now can be tied to this run.",
     "无法判断升级的设备是否已回来：现在列出的设备中没有一台能确定属于本次运行。"},
    {"The device did not come back. If it does not show up, run the upgrade again.",
     "设备没有回来。如果它一直没有出现，请再运行一次升级。"},
    {"another upgrade is running on this machine (%1); no device was touched. Try again when it has ended.",
     "本机正在进行另一次升级（%1）；没有触及任何设备。请在它结束后再试。"},
    {"the machine's upgrade lock is held by a process that did not identify itself as an upgrade (%1); no "
     "device was touched. If no upgrade is running, find that process and end it, or ask an administrator "
     "to.",
     "本机的升级锁被一个没有表明自己是升级的进程占用（%1）；没有触及任何设备。如果没有正在进行的升级，"
     "请找到并结束该进程，或请管理员处理。"},
    {"an upgrade that is stopped holds the machine's upgrade lock (%1); no device was touched. It may be "
     "part-way through writing a device: resume it (fg in its terminal, or kill -CONT %2) and let it end; do "
     "not end it.",
     "一个已暂停的升级占用着本机的升级锁（%1）；没有触及任何设备。它可能正写到设备的一半：请让它继续运行"
     "（在它的终端中用 fg，或 kill -CONT %2）直到结束；不要结束它。"},
    {"pid and user unknown", "进程号和用户未知"},
    {"stopped", "已暂停"},
    {"no answer", "没有应答"},
    {"no sleep inhibitor: the system bus did not answer within %1 s; the machine may sleep or shut down "
     "during the run",
     "没有防止休眠的锁：系统总线在 %1 秒内没有应答；运行期间本机可能会休眠或关机"},
    {"no sleep inhibitor: the system bus or logind refused one; the machine may sleep or shut down during "
     "the run",
     "没有防止休眠的锁：系统总线或 logind 拒绝了请求；运行期间本机可能会休眠或关机"},
    {"the device library answered %1", "设备库返回了 %1"},
    {"The run diverged from the recording: %1", "运行偏离了录制：%1"},
    {"The recording ends here: %1", "录制到此结束：%1"},
    {"No verdict on the upgrade: the run diverged from the recording.", "无法判断升级结果：运行偏离了录制。"},
    {"No verdict on the upgrade: the recording ends before the run does.",
     "无法判断升级结果：录制在运行结束之前就结束了。"},
    {"waiting, %1 s left", "等待中，还剩 %1 秒"},
    // The device library.
    {"%1 is the simulated device library: its devices are simulated, and no real device is touched.",
     "%1 是模拟设备库：其中的设备都是模拟的，不会触及任何真实设备。"},
    {"%1 lacks exports an upgrade needs: %2", "%1 缺少升级所需的导出函数：%2"},
    {"%1 is a %2-bit library; this is the %3-bit build", "%1 是 %2 位的库；本程序是 %3 位的版本"},
    {"%1 is a %2-bit library; this is the %3-bit build: use the %4 bundle",
     "%1 是 %2 位的库；本程序是 %3 位的版本：请使用 %4 压缩包"},
    {"%1 does not load: %2", "%1 无法加载：%2"},
    // hidfw info and pack.
    {"Shows what an update.bin holds and whether the tool accepts it.",
     "显示升级文件（update.bin）的内容，以及本工具是否接受它。"},
    {"the tool refuses the file (why is said)", "本工具拒绝该文件（会说明原因）"},
    {"Builds an update.bin from a raw firmware and an identification string.",
     "由原始固件和识别字符串生成升级文件（update.bin）。"},
    {"the update file was not made (why is said)", "没有生成升级文件（会说明原因）"},
    {"Builds an update.bin FILE the tool accepts from the raw firmware RAW (1 to 65819 bytes) and the "
     "identification string TEXT (at most 29 UTF-16 units). An existing FILE is only replaced with --force, "
     "and never when it is RAW itself or not a regular file.",
     "由原始固件 RAW（1 到 65819 字节）和识别字符串 TEXT（最多 29 个 UTF-16 单元）生成本工具接受的升级文件 "
     "FILE。已有的 FILE 只有在给出 --force 时才会被替换，而且它是 RAW 本身或不是普通文件时绝不替换。"},
    {"the raw firmware (1 to 65819 bytes)", "原始固件（1 到 65819 字节）"},
    {"the identification string (at most 29 UTF-16 units)", "识别字符串（最多 29 个 UTF-16 单元）"},
    {"the update file to write", "要写入的升级文件"},
    {"replaces an existing update file", "替换已有的升级文件"},
    // The manual page.
    {"User Commands", "用户命令"},
    {"NAME", "名称"},
    {"SYNOPSIS", "概述"},
    {"DESCRIPTION", "描述"},
    {"COMMANDS", "命令"},
    {"OPTIONS", "选项"},
    {"EXIT STATUS", "退出状态"},
    {"SEE ALSO", "参见"},
    {"upgrade the firmware of the gaming device on the command line", "在命令行上升级游戏设备的固件"},
    {"hidfw does what the window orvanta_tools does, without a window: it upgrades the attached device with "
     "an update.bin, through the same device library and with the same steps and pauses. It also lists the "
     "attached devices, shows what an update.bin holds and builds one, and replays and redacts recordings of "
     "the device library's traffic.",
     "hidfw 不用窗口就能做窗口程序 orvanta_tools 所做的事：它用 update.bin 升级所连接的设备，所用的设备库、"
     "步骤和等待都与窗口相同。它还能列出所连接的设备，显示 update.bin 的内容并生成 update.bin，以及重放和"
     "脱敏设备库通信的录制。"},
    {"Each command prints its steps as text for people, or with --json as JSON for programs, and ends with "
     "an exit code that says how it ended.",
     "每个命令把它的步骤以供人阅读的文字输出，或者用 --json 以供程序读取的 JSON 输出，并以说明其结局的退出码"
     "结束。"},
    // hidfw replay.
    {"Replays a recorded upgrade against the simulated device library.", "用模拟设备库重放一次录制的升级。"},
    {"the recording cannot be replayed, or the library beside hidfw is missing or not the simulated one",
     "该录制无法重放，或者 hidfw 旁边没有设备库、那个设备库不是模拟设备库"},
    {"the update.bin of the recorded run (default: update.bin beside hidfw)",
     "录制时那次运行所用的 update.bin（默认：hidfw 旁边的 update.bin）"},
    {"replays at the recorded pace, with the run's real pauses", "按录制时的节奏重放，包括运行中真实的等待"},
    {"appends the simulated library's trace of the replay to FILE", "把模拟设备库对这次重放的跟踪追加到 FILE"},
    {"writes the flash as the replayed run left it to FILE", "把重放后闪存的内容写入 FILE"},
    {"the run diverged from the recording (the first divergence is printed)",
     "运行偏离了录制（会打印第一处偏离）"},
    {"the run reached the end of a recording that was cut (where, is printed)",
     "运行到达了一份被截断的录制的结尾（会打印结尾所在）"},
    {"%1 is not the simulated device library; hidfw replay drives no other",
     "%1 不是模拟设备库；hidfw replay 不驱动其他设备库"},
    {"the recording goes on with %1 more calls than this run made", "录制中比这次运行多出 %1 次调用"},
    {"not found, or not a readable regular file", "找不到，或者不是可读的普通文件"},
    {"not a recording: larger than %1 bytes", "不是录制文件：超过 %1 字节"},
    {"Runs the upgrade against the simulated device library beside hidfw, which answers every call from "
     "RECORDING, in virtual time (pauses and recorded event distances 1000 times shorter; --real-time keeps "
     "them). No device is touched: hidfw refuses any library but the simulated one, and reads that from the "
     "library file's export table before it loads it. FILE must be the recorded run's update.bin.",
     "针对 hidfw 旁边的模拟设备库运行升级，由它按 RECORDING 回答每一次调用，并以虚拟时间进行（等待和录制的"
     "事件间隔缩短为千分之一；--real-time 则保持原样）。不会触及任何设备：hidfw 只接受模拟设备库，并且在加载"
     "之前先从库文件的导出表中确认这一点。FILE 必须是录制时那次运行所用的 update.bin。"},
    {"The replay writes only the files --trace and --flash name (the library's trace of the replay, "
     "appended; the flash as the replayed run left it); the simulated library's variables (LIBDC_SIM_*) of "
     "the environment are not passed on to it.",
     "重放只写入 --trace 和 --flash 指定的文件（设备库对重放的跟踪，以追加方式；以及重放后闪存的内容）；"
     "环境中模拟设备库的变量（LIBDC_SIM_*）不会传给它。"},
    {"A recording made by hidfw upgrade ends with its look at the devices after a successful run, and "
     "replay makes it too; a recording made by the window ends with the run, and replay then leaves the "
     "look out. Recorded calls that this run does not make are named at the end. A call that is not the "
     "recording's next, or has other arguments, is a divergence: it and every later call answer 1.",
     "hidfw upgrade 录制的文件在一次成功的运行之后还包括它对设备的检查，重放也会做这一步；窗口录制的文件随运行"
     "一起结束，重放也就不做这一步。录制中有而这次运行没有进行的调用会在最后列出。与录制中下一次调用不同，"
     "或者参数不同的调用即为偏离：它以及之后的每一次调用都返回 1。"},
    {"A recording that was cut (a call without its ret, or no unload at its end: the recorded program was "
     "killed or crashed, or the disk was full) is named when it is read; the replay runs up to where it "
     "ends, and the call there and every later call answer 1. The replay then ends; it never waits for a "
     "call that never returned.",
     "被截断的录制（有调用而没有返回，或者结尾没有卸载：被录制的程序被终止或崩溃，或者磁盘已满）会在读取时"
     "指出；重放进行到录制结束的地方，那里的调用以及之后的每一次调用都返回 1，然后重放结束；它从不等待一次"
     "从未返回的调用。"},
    {"With exit codes 11 and 12 the run's own outcome is no verdict on the recorded device, and the last "
     "line says so.",
     "退出码为 11 或 12 时，运行本身的结果不能说明被录制设备的情况，最后一行会这样说明。"},
    // hidfw redact.
    {"Writes a copy of a recording that names no device and holds nothing the device returned.",
     "写出一份录制的副本，其中不含能指认设备的内容，也不含设备返回的内容。"},
    {"the copy was not written (why is said)", "没有写出副本（会说明原因）"},
    {"the update.bin of the recorded run (default: update.bin beside hidfw): identification texts it "
     "matches are kept",
     "录制时那次运行所用的 update.bin（默认：hidfw 旁边的 update.bin）：与它相符的识别字符串会被保留"},
    {"%1: exists; not replaced", "%1：已存在；不会替换"},
    {"Name a file that does not exist yet.", "请指定一个尚不存在的文件。"},
    {"Name the recorded run's update.bin with --file.", "请用 --file 指定录制时那次运行所用的 update.bin。"},
    {"%1: cannot be written: %2", "%1：无法写入：%2"},
    {"wrote %1: %2 device texts and %3 identification texts replaced, the device's replies and read blocks "
     "cleared, written blocks without their bytes",
     "已写出 %1：替换了 %2 个设备文字和 %3 个识别字符串，清除了设备的应答和读出的数据块，写入的数据块不含其字节"},
    {"Writes a copy of RECORDING to OUT (never over an existing file, nor through a link) in which device "
     "paths and second texts are replaced, the same original by the same replacement everywhere, keeping "
     "their vendor, product and interface ids (so the bootloader marks), and in which identification texts "
     "are replaced unless they match FILE as a run would match them: then only the part the run matches "
     "stays (the whole text against a tag, else its first 14 bytes), never what follows it, such as a "
     "serial number.",
     "把 RECORDING 的副本写入 OUT（绝不覆盖已有的文件，也绝不经由链接写入）。副本中的设备路径和第二个设备文字"
     "被替换，同一原文处处换成同一替代，并保留厂商、产品和接口的编号（因此保留 bootloader 的标记）；识别字符串"
     "也被替换，除非它像一次运行那样与 FILE 相符：那时只保留运行所比较的部分（与标签比较时为整个字符串，"
     "否则为前 14 个字节），其后的内容（例如序列号）一概不留。"},
    {"Device entries lose their reserved bytes, the device's replies and read blocks are cleared (every "
     "byte zero, the record's size kept), written blocks lose their bytes (their length and CRC-32 stay), "
     "and a load error its words. The copy replays with the same outcome. It is written beside OUT and put "
     "in place only when whole.",
     "设备条目去掉其保留字节，设备的应答和读出的数据块被清除（每个字节为零，记录的大小不变），写入的数据块"
     "去掉其字节（保留长度和 CRC-32），加载错误去掉其文字。副本重放的结果与原件相同。副本先写在 OUT 旁边，"
     "写完整后才放到位。"},
};
// clang-format on

const text_row *find(const QString &english)
{
    // A plain scan from the top, so if two rows had the same English text the first would win. The
    // comparison takes the whole text and minds case, spaces and line ends: "Commands:" and
    // "COMMANDS" are two rows with their own translations. How a literal is split over source
    // lines does not matter, as the compiler joins the pieces first: the --verify help is written
    // in two pieces in the upgrade command and in one here, and still matches. Changing a word at
    // a call therefore means changing its row too.
    for (const text_row &r : kRows)
        if (english == QLatin1String(r.english))
            return &r;
    // Null tells tr() that there is no row, which it treats as an ordinary case. A text whose
    // placeholders were already filled in ends up here too: "--lang is missing" matches nothing,
    // while "%1 is missing" does.
    return nullptr;
}

}  // namespace

// Call this on the text with its placeholders still in it and apply arg() to the result. For "%1
// given twice" the Chinese row comes back with its own %1, which the caller then fills with the
// option's name; filling it first would change the key and lose the translation. Because arg()
// works by number, a translation may put its placeholders in another order, but it has to keep the
// same numbers.
QString tr(const QString &english)
{
    // Tests for Chinese and not for English, so any other selector value gives English as well,
    // without a search through the table. Nothing is remembered between calls: a change of the
    // selector shows in the next text fetched, while strings already returned stay in the language
    // they were made in.
    if (lng::selector != lng::Chinese)
        return english;
    // The pointer leads into the constant table, so there is nothing to free.
    const text_row *r = find(english);
    // The Chinese column is decoded as UTF-8, whereas find() reads the English column as Latin-1.
    // The two agree only for ASCII, so English texts have to stay within ASCII: a typographic dash
    // in a row would be read as several Latin-1 characters and no longer equal the same dash
    // decoded from UTF-8 at the call. The Chinese column has no such limit. When no row was found,
    // the caller's own text is returned unchanged.
    return r ? QString::fromUtf8(r->chinese) : english;
}

// Lets callers pass plain literals, as the upgrade command does for its help and its usage error.
QString tr(const char *english)
{
    // Building the QString first selects the other overload, so this does not call itself, and
    // both forms share one lookup and one fallback. The decoding happens in English too, as the
    // result is a QString in either language.
    return tr(QString::fromUtf8(english));
}

// With textRowsEnd() this opens the table for reading in order, for code that needs the rows
// themselves and not one translation. The table has internal linkage, so code in other source
// files cannot name it and goes through these two functions. Rows come as they are stored, with
// both languages and unfilled placeholders, whatever language is selected. The pointers stay valid
// while the program runs, and the rows are const.
const text_row *textRowsBegin()
{
    // Points at the first row, the one for "Usage: %1".
    return std::begin(kRows);
}

// One past the last row, so it may be compared with but not dereferenced. A walk starts at
// textRowsBegin() and stops when its pointer equals this one; the difference of the two is the
// number of rows.
const text_row *textRowsEnd()
{
    // Taken from the array's own type, so a row added to or removed from the table moves the end
    // by itself. There is no separate count to keep in step and no closing empty row that a reader
    // would have to watch for.
    return std::end(kRows);
}

}  // namespace hidfw
