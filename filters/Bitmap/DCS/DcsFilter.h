// Every unit of the DCS 2.0 export filter, for code that drives several of them at once (the
// tests, the benchmarks). The plug-in's own sources include the headers of what they use.
#pragma once

#include "ChildClip.h"
#include "DcsAssembly.h"
#include "DcsExport.h"
#include "DcsHeader.h"
#include "DcsSettings.h"
#include "FileIo.h"
#include "FilterEntry.h"
#include "FilterResult.h"
#include "NarrowText.h"
#include "OptionsDialog.h"
#include "OutputWriter.h"
#include "PlateExport.h"
#include "PlateFileComments.h"
#include "PlateFiles.h"
#include "PlatePath.h"
#include "PreviewRender.h"
#include "host/DcsContract.h"
#include "host/FLTCLIPDATA.h"
#include "host/ZEBFUI.h"
#include "host/ZebUtl.h"
