#pragma once

// Registers every engine this build links (SQLite, PostgreSQL) by its
// driver name. Each program calls it once at start, before it reads an
// alias; calling it again changes nothing.
void RegisterEngines();
