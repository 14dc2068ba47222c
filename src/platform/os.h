// The only door to the operating system. Every path and text crosses it in UTF-8: the
// Win32 build converts to UTF-16 at each file and folder call (CreateFileW,
// FindFirstFileW, ...) with the results of the calls the engine was written against
// (_lopen, _lread, ...); the POSIX build maps them simply so the engine runs and is
// tested natively, and writes names as they are.
#pragma once
#include <stdint.h>

typedef int32_t OsFile;          // as _lopen/_lcreat return it; OS_FILE_ERROR on failure
enum { OS_FILE_ERROR = -1, OS_FILE_EXISTS = -2 };
enum { OS_SEEK_SET = 0, OS_SEEK_CUR = 1 };
enum { OS_SHARE_DENY_WRITE = 0x20, OS_SHARE_DENY_NONE = 0x40 };
enum { OS_ATTRIBUTE_FOLDER = 16, OS_ATTRIBUTE_LINK = 0x400 };  // the latter: a reparse point

// Files. Reads and writes return the count moved or -1; seeks the new position or -1.
OsFile OsOpenRead(const char* path, int share);
// A new file that this call made: OS_FILE_EXISTS when anything has that name already (a
// file, a folder, a link even when it leads nowhere), which is never opened or followed.
OsFile OsCreate(const char* path);
int32_t OsRead(OsFile file, void* buffer, uint32_t count);
int32_t OsWrite(OsFile file, const void* buffer, uint32_t count);
// Positions are 64-bit: a self-extractor may be larger than 4 GiB.
int64_t OsSeek(OsFile file, int64_t offset, int origin);
void OsClose(OsFile file);
int OsSetFileDosTime(OsFile file, uint16_t dosDate, uint16_t dosTime);

// Folders held open, so that what a run makes in one lands where the run looked: each
// call below names one entry of a held folder by its last name, and nothing between is
// looked up again by path. Windows holds them without sharing deletion. 0 means none (a
// call given none fails); OsClose releases one.
typedef int32_t OsFolder;
// The folder at path, links followed: the unzip folder is the user's choice.
OsFolder OsOpenFolder(const char* path);
// The folder name in parent, made first when nothing has that name. 0 when it cannot be
// made, or when what has the name is no folder: a file, a link or a junction, which is
// never followed.
OsFolder OsEnterFolder(OsFolder parent, const char* name);
// As OsCreate, a new file name in folder.
OsFile OsCreateAt(OsFolder folder, const char* name);
// 1 when anything has the name in folder (a link counts, not followed).
int OsExistsAt(OsFolder folder, const char* name);
// Gives the closed file from the name to in the same folder, replacing a file of that
// name in one step; 0 when it cannot (to is a folder, a read-only file or a file in use).
// Windows asks again for about two seconds while another program holds the target.
int OsReplaceAt(OsFolder folder, const char* from, const char* to);
void OsDeleteAt(OsFolder folder, const char* name);

// The zone of a downloaded file, which Windows keeps in its stream "Zone.Identifier":
// at most size bytes of it read into buffer; the count read, 0 when it has none.
uint32_t OsReadZone(const char* path, void* buffer, uint32_t size);
// Gives the file name in folder that zone; 0 when it cannot (a FAT volume has no streams).
int OsWriteZoneAt(OsFolder folder, const char* name, const void* zone, uint32_t count);
// After a file given a zone has moved away from name: a zone left behind at the name goes.
void OsDropZoneAt(OsFolder folder, const char* name);

// Paths. OsFindPath: 1 when something of that name exists; its attributes and long
// (found) name are stored when the pointers are given (longName holds OS_NAME_SIZE bytes).
// A link or junction has OS_ATTRIBUTE_LINK among them.
enum { OS_NAME_SIZE = 3 * 261 };
int OsFindPath(const char* path, uint32_t* attributes, char* longName);
int OsMakeFolder(const char* path);
unsigned OsDriveType(const char* root);
// The three below report as the Win32 calls do, counting UTF-16 units: the length without
// the terminator when it fits into size units, else the size needed with it. The buffer
// holds three bytes per unit, room for any text of that many units in UTF-8.
int OsVolumeLabel(const char* root, char* label, uint32_t size);
uint32_t OsCurrentFolder(char* buffer, uint32_t size);
uint32_t OsWindowsFolder(char* buffer, uint32_t size);
uint32_t OsGetEnv(const char* name, char* buffer, uint32_t size);
// Fills buffer from the system's random source; 0 when it cannot.
int OsRandom(void* buffer, uint32_t count);

// Memory: zero-filled blocks, null on failure.
void* OsAlloc(uint32_t size);
void OsFree(void* block);

// Text in the ANSI code page (a name not marked as UTF-8, the texts of an older
// self-extractor) made UTF-8 in place, within size bytes; 0 when it does not fit. The
// POSIX build keeps the bytes as they are.
int OsAnsiToUtf8(char* text, uint32_t size);

// Cryptography, always the system's own: CNG (bcrypt.dll, loaded from the system folder)
// on Windows, libcrypto on POSIX. The engine does only the ZIP format's part of AES
// entries. Each call gives 0 (or a null handle) when the system cannot do it.
typedef void* OsCipher;  // an AES key
typedef void* OsMac;     // an HMAC-SHA1 under way
// PBKDF2 with HMAC-SHA1: size bytes of key material from password and salt.
int OsDeriveKey(const void* password, uint32_t length, const uint8_t* salt, uint32_t saltSize,
                uint32_t iterations, uint8_t* key, uint32_t size);
// AES with a key of 16, 24 or 32 bytes; OsEncryptBlocks encrypts count bytes (whole 16-byte
// blocks, each on its own: ECB) from input to output, which may be the same place.
OsCipher OsCipherStart(const uint8_t* key, uint32_t size);
int OsEncryptBlocks(OsCipher cipher, const uint8_t* input, uint8_t* output, uint32_t count);
void OsCipherEnd(OsCipher cipher);
// HMAC-SHA1 under key; OsMacEnd writes the 20-byte digest when given a place for it
// (1 when it did) and releases the MAC either way.
OsMac OsMacStart(const uint8_t* key, uint32_t size);
int OsMacAdd(OsMac mac, const void* data, uint32_t count);
int OsMacEnd(OsMac mac, uint8_t* digest);
