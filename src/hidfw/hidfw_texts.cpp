/*
 * Translates hidfw's sentences by using the English wording itself as the lookup key. tr() hands
 * its input back unless the Chinese selector is set; then find() walks the table from the top for
 * an equal English text, and the Chinese of that row is decoded from UTF-8. Markers such as %1
 * come back unfilled, so callers translate first and put the values in afterwards. The selector is
 * read on each call and no result is kept, so a text already handed out does not follow a later
 * change of language.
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
    {"interrupted: the upgrade goes on to its end first, to keep the device usable; press Ctrl-C again to stop "
     "at once (the device may then be left in its bootloader)",
     "已中断：升级会先进行到底，以保持设备可用；再按一次 Ctrl-C 会立即停止（设备可能因此停留在引导程序模式）"},
    {"interrupted again: stopping now. The device may be left in its bootloader; run the upgrade again to "
     "recover it.",
     "再次中断：立即停止。设备可能停留在引导程序模式；请再次运行升级来恢复它。"},
    {"the device library answered %1 when asked for the devices, and listed none",
     "询问设备时设备库回答了 %1，且未列出任何设备"},
    {"Reconnect the device and run hidfw devices again.", "请重新连接设备，然后再次运行 hidfw devices。"},
    {"%1: calling convention %2", "%1：调用约定 %2"},
    // hidfw upgrade.
    {"Upgrades the attached device with FILE, as the window's button does.",
     "用 FILE 升级所连接的设备，与窗口中的按钮相同。"},
    {"fails when the device does not come back in application mode", "设备没有以应用模式回来时即为失败"},
    {"Without FILE, the update.bin in hidfw's own folder, the file the window takes (not the one in the "
     "working directory).",
     "不给出 FILE 时，使用 hidfw 所在文件夹中的 update.bin，即窗口所用的文件（而不是工作目录中的那个）。"},
    {"Exit codes:", "退出码："},
    {"success", "成功"},
    {"the device library is missing or cannot serve", "缺少设备库，或设备库无法使用"},
    {"usage error", "用法错误"},
    {"with --verify: the device did not come back in application mode, or no device can be tied to the run",
     "使用 --verify 时：设备没有以应用模式回来，或者没有设备能确定属于本次运行"},
    {"interrupted by signal N after the switch into the bootloader (%1 for Ctrl-C); the run was taken to "
     "its end first, unless a second interruption ended it at once",
     "切换到 bootloader 之后被信号 N 中断（Ctrl-C 为 %1）；运行会先进行到结束，除非第二次中断令其立即停止"},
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
    // Usage errors and the command line.
    {"unknown option '%1'", "未知的选项“%1”"},
    {"argument %1 is not valid in the locale's encoding (%2); it would name another file",
     "参数 %1 在当前区域设置的编码中无效（%2）；它会指向另一个文件"},
    {"the name of the program's folder is not valid in the locale's encoding; move hidfw to a folder with a "
     "plain name",
     "程序所在文件夹的名称在当前区域设置的编码中无效；请把 hidfw 移到一个名称简单的文件夹中"},
    {"'%1' is a symbolic link; hidfw writes no file through a link, and leaves it as it is",
     "“%1”是符号链接；hidfw 不会经由链接写入任何文件，并保留它原样"},
    {"exists; not replaced", "已存在；不会替换"},
    {"cannot be put in place (Windows error %1)", "无法放到位（Windows 错误 %1）"},
    // The device library: what to do next.
    {"%1 is a Windows library (a DLL), not a library for Linux", "%1 是 Windows 的库（DLL），不是 Linux 的库"},
    {"%1 is a library for Linux, not a Windows library (a DLL)", "%1 是 Linux 的库，不是 Windows 的库（DLL）"},
    {"%1 is not a library: %2", "%1 不是库：%2"},
    {"Put the device maker's libdc.dll beside hidfw.exe, in %1.",
     "请把设备厂商的 libdc.dll 放在 hidfw.exe 旁边，即 %1 中。"},
    {"Put the device maker's libdc.so for Linux into /usr/local/lib (or beside hidfw, in %1).",
     "请把设备厂商为 Linux 提供的 libdc.so 放入 /usr/local/lib（或放在 hidfw 旁边，即 %1 中）。"},
    {"This hidfw takes the libdc.so beside it alone, in %1: install its package again.",
     "此 hidfw 只使用它旁边（%1 中）的 libdc.so：请重新安装它所属的软件包。"},
    {"Put the device maker's libdc.so for Linux into /usr/local/lib.",
     "请把设备厂商提供的 Linux 版 libdc.so 放到 /usr/local/lib 中。"},
    {"A program loads only a library of its own bitness: take the zip that matches the library.",
     "程序只能加载与自己位数相同的库：请使用与该库相符的压缩包。"},
    {"Ask the device maker for a %1-bit libdc.so: this build of the tool loads only a library of its own "
     "bitness.",
     "请向设备厂商索取 %1 位的 libdc.so：本工具的这个版本只能加载与自己位数相同的库。"},
    {"Put the real library beside the recorder as libdc.real.so (libdc.real.dll on Windows).",
     "请把真正的设备库以 libdc.real.so（Windows 上为 libdc.real.dll）的名称放在录制库旁边。"},
    {"It is not the device library this tool works with. %1", "它不是本工具所用的设备库。%1"},
    // A failed run: what happened, and what to do.
    {"Run the upgrade again: a device in its bootloader is taken first.",
     "请再运行一次升级：处于 bootloader 模式的设备会被优先选中。"},
    {"The device is in its bootloader now, without working firmware. %1",
     "设备现在处于 bootloader 模式，没有可用的固件。%1"},
    {"The device is no longer listed: it may have been unplugged during the run. Plug it in again and run the "
     "upgrade again.",
     "设备已不在列表中：它可能在运行期间被拔出了。请重新插上设备，再运行一次升级。"},
    {"Put the update.bin made for this device in its place; hidfw info FILE says whether the tool accepts a "
     "file.",
     "请把为这台设备制作的 update.bin 放到位；hidfw info FILE 会说明本工具是否接受某个文件。"},
    {"No attached device carries the file's identification, and none is in its bootloader; nothing was "
     "touched.",
     "所连接的设备中没有一台带有该文件的识别字符串，也没有一台处于 bootloader 模式；没有触及任何设备。"},
    {"Plug the device in (hidfw devices lists what is attached), or use the update.bin made for it.",
     "请插上设备（hidfw devices 会列出所连接的设备），或者使用为它制作的 update.bin。"},
    {"The device was told to switch into its bootloader, but no bootloader device appeared.",
     "已通知设备切换到 bootloader 模式，但没有出现 bootloader 设备。"},
    {"Unplug the device, plug it in again and run the upgrade again.", "请拔下设备，重新插上，再运行一次升级。"},
    {"The device could not erase its firmware.", "设备无法擦除它的固件。"},
    {"The device did not take a block of the firmware.", "设备没有接受固件的一个数据块。"},
    {"The device refused the written firmware: its check of the file's length and check value failed.",
     "设备拒绝了写入的固件：它对文件长度和校验值的检查没有通过。"},
    {"If it fails again, the file is at fault: hidfw info FILE says whether its check value is its payload's "
     "CRC-32.",
     "如果再次失败，问题出在文件上：hidfw info FILE 会说明它的校验值是否为其有效载荷的 CRC-32。"},
    // update.bin, looked into and refused.
    {"not found", "找不到"},
    {"cannot be read: it is no readable regular file", "无法读取：它不是可读的普通文件"},
    {"not an upgrade file: an upgrade file has %1 bytes, this one %2", "不是升级文件：升级文件有 %1 字节，这个文件有 %2 字节"},
    {"not an upgrade file for this device: its image code is not %1", "不是这台设备的升级文件：它的映像代码不是 %1"},
    {"its payload size is out of range (1 to %1 bytes)", "它的有效载荷大小超出范围（1 到 %1 字节）"},
    {"The tool refuses this file: use the update.bin made for the device.",
     "本工具拒绝这个文件：请使用为这台设备制作的 update.bin。"},
    {"The check value is not the CRC-32 of the payload. A device that checks the CRC-32, as the simulated one "
     "does, refuses this file after erasing its firmware, and the run then leaves the device in its "
     "bootloader.",
     "校验值不是有效载荷的 CRC-32。检查 CRC-32 的设备（模拟设备即如此）会在擦除固件之后拒绝这个文件，"
     "这时运行会让设备停留在 bootloader 模式。"},
    {"size:", "大小："},
    {"image code:", "映像代码："},
    {"ident:", "识别字符串："},
    {"tag:", "标签："},
    {"none", "无"},
    {"version:", "版本："},
    {"version label:", "版本标签："},
    {"payload size:", "有效载荷大小："},
    {"check value:", "校验值："},
    {"%1 bytes", "%1 字节"},
    {"(no CRC-32: payload size out of range)", "（没有 CRC-32：有效载荷大小超出范围）"},
    {"(equals the CRC-32 of the payload)", "（等于有效载荷的 CRC-32）"},
    {"(the CRC-32 of the payload is %1)", "（有效载荷的 CRC-32 为 %1）"},
    {"accepted", "接受"},
    // hidfw pack.
    {"'%1' exists and is not a regular file; it is left as it is", "“%1”已存在且不是普通文件；保留它原样"},
    {"'%1' is the firmware file itself; write the update file elsewhere", "“%1”就是固件文件本身；请把升级文件写到别处"},
    {"'%1' exists; --force replaces it", "“%1”已存在；给出 --force 才会替换它"},
    {"cannot read the firmware '%1': not a readable regular file", "无法读取固件“%1”：它不是可读的普通文件"},
    {"cannot read the firmware '%1': %2", "无法读取固件“%1”：%2"},
    {"the firmware is empty; an empty image would only erase the device", "固件是空的；空的映像只会擦除设备"},
    {"the firmware is over %1 bytes, more than update.bin holds", "固件超过 %1 字节，超出 update.bin 的容量"},
    {"the identification string is %1 UTF-16 units long; at most %2 fit",
     "识别字符串长 %1 个 UTF-16 单元；最多只能容纳 %2 个"},
    {"cannot write '%1': %2", "无法写入“%1”：%2"},
    {"wrote %1: %2 payload bytes, CRC-32 %3", "已写出 %1：有效载荷 %2 字节，CRC-32 %3"},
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
    // Places.
    {"Without FILE, the first update.bin found in hidfw's own folder, in %1 (%2 where XDG_DATA_HOME is unset, "
     "empty or not an absolute path) and in %3, in this order: the file the window takes. Never the one in the "
     "working directory.",
     "不给出 FILE 时，依次在 hidfw 所在的文件夹、%1（XDG_DATA_HOME 未设置、为空或不是绝对路径时为 %2）和 %3 中"
     "查找，使用找到的第一个 update.bin，即窗口所用的文件。从不使用工作目录中的那个。"},
    {"no update.bin found; looked for %1, in this order", "没有找到 update.bin；已依次查找 %1"},
    {"the update.bin in the working directory is never taken; to use it, name it: hidfw upgrade ./update.bin",
     "工作目录中的 update.bin 从不被使用；要使用它，请指明它：hidfw upgrade ./update.bin"},
    {"Put the update.bin made for this device in one of those places.",
     "请把为此设备制作的 update.bin 放到上述位置之一。"},
};
// clang-format on

const text_row *find(const QString &english)
{
    // The whole sentence has to be equal, with case, spaces, punctuation and markers. That keeps
    // apart rows where one is the start of another: "%1 is a %2-bit library; this is the %3-bit
    // build" and the same words followed by ": use the %4 bundle" are two keys. If two rows had
    // the same English, the upper one would win. QLatin1String reads each byte of a key as one
    // character, while tr() decodes its argument as UTF-8; the two agree only on ASCII, so an
    // English key must stay plain ASCII, without typographic quotes or dashes.
    for (const text_row &r : kRows)
        if (english == QLatin1String(r.english))
            return &r;
    // No row is an ordinary result and not an error, so a caller has to test the pointer before it
    // reads the Chinese. It is also what a sentence gets whose English was changed where it is
    // used but not in the table, or the other way round: nothing fails, the text just stays
    // English. Both places have to be edited together.
    return nullptr;
}

}  // namespace

// Must be given the sentence with its markers still in it. Under the Chinese selector tr("%1
// bytes") finds its row and gives "%1 字节", which .arg(67200) then turns into "67200 字节"; the
// filled "67200 bytes" equals no key and would stay English. For the same reason a Chinese row
// needs the same marker numbers as its English: QString::arg() replaces the lowest number first,
// wherever it stands in the sentence, so a translation may reorder the markers but not renumber
// them. A text that is already Chinese matches no key and passes through unchanged.
QString tr(const QString &english)
{
    // Tested against Chinese rather than against English, so every other value of the selector
    // gives the source text. This path returns before the table is searched, so a missing row
    // cannot be noticed while running in English.
    if (lng::selector != lng::Chinese)
        return english;
    // The search is linear and is repeated for each call, with nothing cached between calls. That
    // suits sentences printed now and then; a caller that needs the same text many times in a loop
    // would do better to keep the result. The pointer leads into the constant table, so it stays
    // valid and is not to be freed.
    const text_row *r = find(english);
    // The Chinese column holds UTF-8 bytes, so it needs fromUtf8() where the English column gets
    // by with QLatin1String. The text "无", for instance, is one character stored in three bytes,
    // and read as Latin-1 it would come out as three wrong characters. The result is a QString
    // with its own copy of the text, independent of the table. Without a row the argument itself
    // is returned, so the user still reads a sentence and not an empty line.
    return r ? QString::fromUtf8(r->chinese) : english;
}

// Lets a literal be passed as it stands and leaves the choice of language to the QString overload,
// so that the rule lives in one place. A null pointer becomes a null QString, which equals no key
// and so comes back null under either language.
QString tr(const char *english)
{
    // The argument is a QString by now, so this picks the other overload and does not call itself
    // again.
    return tr(QString::fromUtf8(english));
}

// Start of the half-open range that ends at textRowsEnd(). Both functions have to stand in this
// file: the table is in an unnamed namespace, and its length, which the compiler counts from the
// rows, is known only where the array is visible. Other code therefore sees pointers and needs no
// count to keep in step when a row is added.
const text_row *textRowsBegin()
{
    // The rows come in the order in which find() tries them, so of two equal keys met on a walk,
    // the first is the one tr() uses.
    return std::begin(kRows);
}

// One past the last row: a walk stops when it reaches this pointer and must not read through it.
// Subtracting textRowsBegin() from it gives the number of rows.
const text_row *textRowsEnd()
{
    // Taken from the array itself, so a new row moves the end without any other edit. This works
    // because kRows is still an array here; std::end() does not accept a plain pointer.
    return std::end(kRows);
}

}  // namespace hidfw
