#pragma once
// The outcome of examining one file: made on the worker thread when, and
// only when, the file is to be listed; filled in completely before it is
// handed to the window, and never changed afterwards.
#include "engine/ItemPlace.h"
#include "engine/RowStatus.h"
#include "framework/FolderItem.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <memory>

struct ProcessingResult {
    // Stores f and uti and remembers f's native path as it is now.
    ProcessingResult(FolderItemPtr f, QString uti);

    FolderItemPtr f;                // the file; names the file under its new name after a rename
    QString uti;                    // the type identifier found when the file was examined
    RowStatus state;                // what the row says of the file (None: nothing)
    QString status;                 // the Status column: rowText(state), made as the engine
                                    // hands the row over
    bool updated = false;           // complete, or repaired in this examination
    bool needsUpdate = false;       // a repair is possible but modifying was not allowed
    bool canUpdate = false;         // the row may be queued again with the update flag
    bool didAddExt = false;         // an extension was appended to the name
    QString newExt;                 // proposed (or tried) extension, without "."
    QByteArray path;                // native path when the record was made; kept after a rename
    QString typeFromFileCmd;        // the file-type command's description (data-fork-only files)
    bool hasBookmarkPrefix = false; // the data fork is bookmark data, not a property list
    QString kind;                   // "" or "Alias file"
    // The Type column's text, filled by the worker as the row is handed
    // over (typeText() of the examined type), so the window never looks at
    // the file again to list it.
    QString typeText;
    // The folder the file was listed in, reached from the item queued (see
    // ItemPlace.h), filled as the row is handed over; null when the file
    // was not listed through a folder held open. Update and Update Now act
    // there, or nowhere.
    ItemPlacePtr place;

    // The Type column's text for this row: the kind when one was found, the
    // examined type's description, or the file-type command's description
    // of a file of no known type. Looks at nothing on disk.
    QString describeType() const;
};

using ProcessingResultPtr = std::shared_ptr<ProcessingResult>;

Q_DECLARE_METATYPE(ProcessingResultPtr)
