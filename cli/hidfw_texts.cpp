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
    // Usage errors.
    {"unknown command '%1' (see hidfw --help)", "未知的命令“%1”（见 hidfw --help）"},
    {"unknown option '%1%2'", "未知的选项“%1%2”"},
    {"%1 given twice", "%1 给出了两次"},
    {"%1 needs a value", "%1 需要一个值"},
    {"FILE is missing", "缺少 FILE"},
    {"unexpected argument '%1'", "多余的参数“%1”"},
    {"only one FILE, please", "只能给出一个 FILE"},
    {"--lang takes en or zh", "--lang 只接受 en 或 zh"},
    // hidfw devices.
    {"Lists the attached devices: index, id_text and path separated by tabs, or with --json one object "
     "{\"devices\": [{\"index\", \"id_text\", \"path\", \"aux\"}], \"calling_convention\", \"library\": "
     "{\"kind\", \"file\"}}. The calling convention is x64, or on 32-bit x86 cdecl or stdcall as the "
     "library's calls showed (--verbose says it too); the library's kind is vendor or simulated, and the "
     "simulated device library is named on stderr too.",
     "列出所连接的设备：序号、id_text 和路径，以制表符分隔；或者用 --json 输出一个对象 "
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
    {"Shows what update.bin FILE holds and whether the tool accepts it (exit 0) or refuses it (exit 1).",
     "显示升级文件 FILE 的内容，以及本工具接受它（退出码 0）还是拒绝它（退出码 1）。"},
    {"Builds an update.bin FILE the tool accepts from the raw firmware RAW (1 to 65819 bytes) and the "
     "identification string TEXT (at most 29 UTF-16 units). An existing FILE is only replaced with --force, "
     "and never when it is RAW itself or not a regular file.",
     "由原始固件 RAW（1 到 65819 字节）和识别字符串 TEXT（最多 29 个 UTF-16 单元）生成本工具接受的升级文件 "
     "FILE。已有的 FILE 只有在给出 --force 时才会被替换，而且它是 RAW 本身或不是普通文件时绝不替换。"},
    {"the raw firmware (1 to 65819 bytes)", "原始固件（1 到 65819 字节）"},
    {"the identification string (at most 29 UTF-16 units)", "识别字符串（最多 29 个 UTF-16 单元）"},
    {"the update file to write", "要写入的升级文件"},
    {"replaces an existing update file", "替换已有的升级文件"},
};
// clang-format on

const text_row *find(const QString &english)
{
    for (const text_row &r : kRows)
        if (english == QLatin1String(r.english))
            return &r;
    return nullptr;
}

}  // namespace

QString tr(const QString &english)
{
    if (lng::selector != lng::Chinese)
        return english;
    const text_row *r = find(english);
    return r ? QString::fromUtf8(r->chinese) : english;
}

QString tr(const char *english)
{
    return tr(QString::fromUtf8(english));
}

const text_row *textRowsBegin()
{
    return std::begin(kRows);
}

const text_row *textRowsEnd()
{
    return std::end(kRows);
}

}  // namespace hidfw
