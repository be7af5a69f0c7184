#pragma once
// The test box's own folder: made before the box starts, removed once the box has ended, however
// it ended (also when CTest killed its whole process tree at the time limit).

#include <optional>
#include <string>

struct BoxFolders {
  std::string folder;      // TMPDIR/tessellon-box-XXXXXX
  std::string other_disk;  // /dev/shm/tessellon-box-XXXXXX; empty when there is no /dev/shm
};

// Makes `TMPDIR/tessellon-box-XXXXXX` (0700), a folder of the same name on /dev/shm (the download
// tests' other disk) when there is one, and starts their sweeper, a process outside the box's tree
// that waits for the calling process to end, then ends what still bears the box's mark
// (`TESSELLON_TEST_BOX=XXXXXX`) and removes both folders. Gives them; none when the box's folder
// could not be made or watched (said on standard error).
std::optional<BoxFolders> make_swept_box_folder();
