#pragma once

#include <vector>

// Header constants shared by every subsystem: patch-format bit widths, server and pedal file names, and
// the settings keys. The message templates live in devicelink/ProtocolTemplates.h.
namespace constants
{
// Bit widths of the twelve fields of the patch parameter chunk "PPRM".
inline const std::vector<int> patchParamBitWidths{9, 9, 9, 9, 9, 9, 9, 7, 4, 4, 4, 4};

// Bit widths of the 21 fields of one effect-slot entry of the chunk "EDTB".
inline const std::vector<int> slotEntryBitWidths{1, 29, 12, 12, 12, 12, 12, 8, 8, 8, 12, 8, 8, 8, 12, 8, 8, 8, 1, 1, 1};

// Sub-folder of the local data folder that holds cached server documents.
inline constexpr const char* cacheFolder = "cache/";

// Paths on the web service, relative to its base address (a setting): documents, then module archives.
inline constexpr const char* serverDocumentsFolder = "archive/VXMM/";
inline constexpr const char* serverModuleArchivesFolder = "archive/VXMM/VXMF3/";

// Server documents.
inline constexpr const char* moduleCatalogueDocument = "AllVXM3.lst";
inline constexpr const char* newsIndexDocumentEnglish = "news/PX3Newsnav_e.txt";
inline constexpr const char* newsIndexDocumentJapanese = "news/PX3Newsnav_j.txt";
inline constexpr const char* appVersionDocument = "AppVersion.lst";
inline constexpr const char* modelVersionDocument = "ModelVersion2.lst";

// The name under which the application version list names this application.
inline constexpr const char* appVersionListName = "Knobwright";

// The module-list file on the pedal's flash file system.
inline constexpr const char* moduleListFile = "FLST_SEQ.VT2";

// Settings keys.
inline constexpr const char* settingLanguage = "language";
inline constexpr const char* settingNotifyNewApp = "notifyNewApp";
inline constexpr const char* settingNotifyNewFirmware = "notifyNewFirmware";
} // namespace constants
