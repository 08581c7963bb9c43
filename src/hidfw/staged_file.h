#pragma once
// A file that hidfw writes: first to a temporary file beside its name, put
// in place only once it is whole. A write that fails (a full disk) leaves
// nothing behind, and a rerun finds the name as it was.

#include <QString>
#include <QTemporaryFile>

#include <memory>

namespace hidfw {

class staged_file
{
public:
    explicit staged_file(const QString &path);

    // False with why when no temporary file can be made beside the name.
    bool open(QString &why);
    // A failed write is kept, and said by commit().
    void write(const char *data, qint64 size);
    bool writeFailed() const { return failed; }
    // Puts the whole file in place. With `replace`, over an existing file
    // (whose permissions it keeps); without, never over one: an existing
    // name, or a link planted meanwhile, is left as it is and the commit
    // fails. A new file gets the umask's permissions. The name itself is
    // replaced, never written through.
    bool commit(bool replace, QString &why);

private:
    QString path;
    // Gone once committed: on Windows only its end lets go of the file.
    std::unique_ptr<QTemporaryFile> temp;
    bool failed = false;
    QString write_error;
};

}  // namespace hidfw
