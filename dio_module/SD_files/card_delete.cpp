// Deletion on the card: the oldest data-log hour (or month, day) and the oldest journal month,
// step by step and stopped by the 45 s limit or a cleared enable; a delete that fails
// requests a format.
#include <cstring>

#include "dio_module/SD_files/card_manager.h"
#include "dio_module/SD_files/card_path.h"
#include "dio_module/SD_files/event_journal.h"
#include "dio_module/SD_files/log_data.h"
#include "platform/core/fw_preempt.h"

namespace {

// Checked before each step of a deletion.
bool deletion_stops(TSDLIB* p) {
  if (p->DelTimer > 45000u) {
    p->LongDel++;
    return true;
  }
  return p->DeleteOldEnable == 0;
}

static_assert(sizeof(SSDLIB::NameObj) >= sizeof(FILINFO::fname), "a card name fits the deletion's work space");

// The entry of the current directory with the smallest name (names beginning with "." and
// the name `keep` are skipped); false if there is none or the directory cannot be read.
bool find_oldest(char* out, uint16_t outSize, const char* keep = nullptr) {
  DIR d{};
  if (f_opendir(&d, ".") != FR_OK) return false;
  bool found = false;
  FILINFO fi{};
  for (uint32_t n = 0; n < 65536u; ++n) {
    if (f_readdir(&d, &fi) != FR_OK || fi.fname[0] == 0) break;  // a read error ends the scan too
    if (fi.fname[0] == '.' || (keep && std::strcmp(fi.fname, keep) == 0)) continue;
    if (!found || std::strcmp(fi.fname, out) < 0) {
      size_t len = 0;
      while (len + 1u < outSize && len < sizeof fi.fname && fi.fname[len] != 0) ++len;
      std::memcpy(out, fi.fname, len);
      out[len] = 0;
      found = true;
    }
  }
  (void)f_closedir(&d);
  return found;
}

// The path NameWay one directory down (into `name`) and back up.
bool way_down(TSDLIB* p, const char* name) {
  return CardPath_append(p->NameWay, sizeof p->NameWay, std::strlen(p->NameWay), name, std::strlen(name));
}
void way_up(TSDLIB* p) { CardPath_up(p->NameWay, std::strlen(p->NameWay)); }

enum class Del { done, stopped, failed };

// Deletes everything inside the directory NameWay: files are emptied and deleted, empty
// directories deleted, others entered (up to `depth` levels). A delete that fails requests a
// format of the card.
Del clear_dir(TSDLIB* p, int depth) {
  for (uint32_t guard = 0; guard < 65536u; ++guard) {
    if (deletion_stops(p)) return Del::stopped;
    if (f_chdir(p->NameWay) != FR_OK) return Del::failed;
    DIR d{};
    if (f_opendir(&d, ".") != FR_OK) return Del::failed;
    FILINFO fi{};
    bool found = false;
    for (uint32_t n = 0; n < 65536u; ++n) {
      if (f_readdir(&d, &fi) != FR_OK || fi.fname[0] == 0) break;
      if (fi.fname[0] == '.') continue;
      if ((fi.fattrib & (AM_ARC | AM_DIR)) || fi.fattrib == 0) {
        found = true;
        break;
      }
    }
    (void)f_closedir(&d);
    if (!found) return Del::done;
    FW_PREEMPT_POINT("sd_delete_step");
    if (fi.fattrib & AM_DIR) {
      if (f_unlink(fi.fname) == FR_OK) continue;
      if (depth <= 0 || !way_down(p, fi.fname)) return Del::failed;
      const Del r = clear_dir(p, depth - 1);
      way_up(p);
      if (r != Del::done) return r;
      // Leave the emptied directory before deleting it: the current directory cannot be.
      if (f_chdir(p->NameWay) != FR_OK || f_unlink(fi.fname) != FR_OK) return Del::failed;
    } else {
      if (fi.fattrib & AM_ARC) {
        if (f_open(&p->fil, fi.fname, FA_WRITE | FA_OPEN_EXISTING) == FR_OK) {
          (void)f_lseek(&p->fil, 0);
          (void)f_truncate(&p->fil);
          (void)f_close(&p->fil);
        }
      }
      if (f_unlink(fi.fname) != FR_OK) return Del::failed;
    }
  }
  return Del::failed;
}

// Deletes the directory `name` inside NameWay with its contents.
void delete_subtree(TSDLIB* p, const char* name, int depth) {
  if (!way_down(p, name)) return;
  const Del r = clear_dir(p, depth);
  way_up(p);
  if (r == Del::stopped) return;
  if (r == Del::failed) {
    p->RunFormat = 1;
    return;
  }
  if (deletion_stops(p)) return;
  // From the parent: the layer refuses to delete the current directory.
  if (f_chdir(p->NameWay) != FR_OK || f_unlink(name) != FR_OK) p->RunFormat = 1;
}

}  // namespace

void SD_DELETE_OLD() {
  TSDLIB* p = &sd;
  (void)f_close(&logdata.log);
  std::memset(p->NameObj, 0, sizeof p->NameObj);
  std::memset(p->NameWay, 0, sizeof p->NameWay);
  std::strcpy(p->NameWay, "/LOGDATA");
  // Month, day, hour: the oldest entry of each level; one that can be deleted as it is (a file
  // or an empty directory) ends the deletion, otherwise the next level down is searched.
  for (int level = 0; level < 3; ++level) {
    if (deletion_stops(p)) return;
    if (f_chdir(p->NameWay) != FR_OK) return;
    if (!find_oldest(p->NameObj, sizeof p->NameObj)) return;
    if (f_unlink(p->NameObj) == FR_OK) return;
    if (level == 2) break;
    if (!way_down(p, p->NameObj)) return;
  }
  delete_subtree(p, p->NameObj, 2);
}

#if FW_IMAGE_DIO_MODULE
void SD_DELETE_OLD_EVENTS() {
  TSDLIB* p = &sd;
  std::memset(p->NameObj, 0, sizeof p->NameObj);
  std::memset(p->NameWay, 0, sizeof p->NameWay);
  std::strcpy(p->NameWay, "/LOGEVENT");
  if (deletion_stops(p) || f_chdir(p->NameWay) != FR_OK) return;
  // The month of the open journal file stays.
  char keep[12] = {};
  const char* month = SDEventLog.NameWayEvent + 10;  // after "/LOGEVENT/"
  if (std::strncmp(SDEventLog.NameWayEvent, "/LOGEVENT/", 10) == 0) {
    for (size_t i = 0; i + 1 < sizeof keep && month[i] != 0 && month[i] != '/'; ++i) keep[i] = month[i];
  }
  if (!find_oldest(p->NameObj, sizeof p->NameObj, keep)) return;
  if (f_unlink(p->NameObj) == FR_OK) return;
  delete_subtree(p, p->NameObj, 2);
}
#endif
