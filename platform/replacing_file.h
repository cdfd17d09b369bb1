#pragma once
// Writing a file that a run or the settings keep. A file that can be
// replaced ends up whole or keeps what it held; a name is written where it
// leads (a link stays a link, a device or a pipe is written straight), and
// a file that a new one could not stand in for is written in place.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/write_failure.h"

struct stat;

// A file written piece by piece where its name points. A name that is no
// link is used as given, in its own folder (a relative name stays relative,
// so neither /proc nor the folders above are needed); a link stays a link
// and the file it leads to is written in that file's folder.
//
// A plain file (or a name not there yet) is written into a temporary of
// this writer's own beside it, which takes the file's place at Commit only
// when every write, the sync and the close have succeeded, with the old
// file's permission bits, owner and group. Until then, and after any
// failure, the file keeps what it held; the temporary of a writer that
// fails, is discarded or is destroyed uncommitted is removed.
//
// Where the replacement cannot be made, or would change the file in a way
// that this user could not undo, the file is written in place as a plain
// open for writing would: over its old contents, cut to the new length at
// Commit and synced, so that a failed or discarded write may leave it
// partly new. That is the case when the folder refuses the temporary (no
// permission, no free inode), when the owner or group cannot be given to a
// new file, and when the file has other hard links, an access ACL or user
// attributes. A name that is a mount point shows only at the rename: the
// finished temporary is then copied into the file.
//
// A lease that another process holds on the file (a file server's) is not
// waited for where the file is replaced; a write in place waits until the
// holder gives it up, as a plain open for writing does.
//
// A character device or a pipe is written straight, front to back; a
// directory, a socket or a block device is a failed write.
class ReplacingFile {
public:
    explicit ReplacingFile(const std::string& path);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool Open();
    // Appends bytes; once one write has failed, so does every later call.
    bool Write(const void* data, size_t size);
    // Writes over bytes already written at `offset`; appending goes on at
    // the end. Only where CanSeek.
    bool Overwrite(uint64_t offset, const void* data, size_t size);
    // False for a device or a pipe, which is written front to back.
    bool CanSeek() const;
    bool Commit();
    void Discard();
    const WriteFailure& Failure() const { return failure; }

    // Six characters of the temporary's name, fresh for each try; tests
    // put their own here.
    static std::string (*randomPart)();
    // The longest name that the open folder holds, or -1 where unknown;
    // tests put their own here.
    static long (*nameLimit)(int folder);
    // Syncs the open folder once a new file has been renamed into it: 0, or
    // -1 with errno; tests put their own here.
    static int (*syncFolder)(int folder);

private:
    // Where the writes go.
    enum class Mode {
        kClosed,
        kReplace,  // into the temporary, which takes the name at Commit
        kInPlace,  // into the file itself
        kDevice,   // straight into a character device
        kPipe,     // straight into a named pipe
    };
    // What the name was found to be.
    enum class Name { kNew, kFile, kOther, kFailed };
    // How the file that the look found was opened.
    enum class Opened { kOpen, kChanged, kFailed };
    // What Open holds of the file that it found at `target`.
    enum class Hold {
        kNone,    // none was found, or the writes go into it now
        kOpen,    // open for writing at `targetFd`
        kLeased,  // another process's lease let it only be looked at: it is
                  // opened, waiting, where it is written in place
    };
    // A file as its device knows it.
    struct FileId {
        dev_t device;
        ino_t inode;
        bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
    };
    static FileId IdOf(const struct stat& st);
    // Whether `descriptor` is open at the plain file `id`; `st` gets what
    // it is open at.
    static bool IsFile(int descriptor, const FileId& id, struct stat* st);

    // The steps of Open.
    Name ResolveName(struct stat* st);
    Name FollowLink(struct stat* st);
    int CreateThroughLink();
    Opened OpenExisting(const struct stat& st, int* lookFd, struct stat* opened);
    bool ReplaceOrWriteInPlace(int lookFd, const struct stat& opened);
    bool OpenTemporary(const struct stat* old);
    int CreateTemporary();
    int TakeOwnerAndMode(const struct stat& old);
    bool WriteTargetInPlace();
    // What is neither a plain file nor a link.
    bool OpenOther(mode_t kind);
    bool OpenStraight(bool isPipe);
    // The steps of Commit.
    bool FinishReplacement();
    bool CopyIntoMountPoint(int from, int fromError);
    bool FinishInPlace();
    // Of both: the writes go into the file that Open found (TakeTarget),
    // which is opened for writing, waiting while another process holds a
    // lease on it, as a plain open waits; a pipe opens at once.
    bool TakeTarget();
    int OpenTargetForWriting();

    bool Fail(int error);
    bool Fail(const std::string& reason);
    bool OpenFolder(const std::string& folderPath);
    void CloseFolder();
    // Closes `descriptor`; a failed close is a failed write.
    void CloseChecked(int* descriptor);
    void RemoveTemporary();
    void RemoveCreatedTarget();
    // At `offset`, or appended when it is negative.
    bool WriteAt(const void* data, size_t size, int64_t offset);

    std::string path;
    Mode mode = Mode::kClosed;
    int fd = -1;        // the temporary, the file written in place, or the device or pipe
    int targetFd = -1;  // the file to be replaced, open for a write in place (Hold::kOpen)
    int folder = -1;    // the folder of the temporary and of the file it replaces
    bool folderSyncs = false;
    std::string temporary, target;  // names in `folder`
    Hold hold = Hold::kNone;
    // The file at `target` that was opened and looked at, while `hold` is
    // not kNone. Where it was held by a lease, the file opened for a write
    // in place must be this one.
    FileId looked{};
    bool previous = false;  // a file of its own is at the name
    // A file that this writer made empty through a link whose target was
    // not there, removed again when the write fails.
    std::optional<FileId> created;
    WriteFailure failure;
};

// Writes `size` bytes through a ReplacingFile. On failure the result is
// false and `failure`, when given, says how it ended.
bool ReplaceFile(const std::string& path, const void* data, size_t size, WriteFailure* failure = nullptr);
