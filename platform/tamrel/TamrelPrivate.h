// What the files of Tamrel.dll share: the name its calls carry in the device journal.
#pragma once

#include "SimJournal.h"

#define TAMREL_JOURNAL_LIBRARY "Tamrel"
