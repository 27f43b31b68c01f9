#pragma once

#include <QString>

// Makes Folder, and every missing folder above it, readable by its owner
// only (0700), whatever the umask: the register's and the alias file's
// folders hold students' personal data. Folders that exist already are left
// as they are. Raises EDatabaseError when a folder cannot be made.
void MakePrivateFolders(const QString &Folder);
