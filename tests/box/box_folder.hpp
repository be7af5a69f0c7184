#pragma once
// The test box's own folder: made before the box starts, removed once the box has ended, however
// it ended (also when CTest killed its whole process tree at the time limit).

#include <optional>
#include <string>

// Makes `TMPDIR/tessellon-box-XXXXXX` (0700) and starts its sweeper, a process outside the box's
// tree that waits for the calling process to end, then ends what still bears the box's mark
// (`TESSELLON_TEST_BOX=XXXXXX`) and removes the folder. Gives the folder; none when it could not
// be made or watched (said on standard error).
std::optional<std::string> make_swept_box_folder();
