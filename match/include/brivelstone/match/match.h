// SPDX-License-Identifier: Apache-2.0
// The Brivelstone matching library in one include: features of a recording
// (Fingerprinter, FeatureStream, features_from_raw), compare, and an Index over a Store
// (open_store: an SQLite file or a PostgreSQL URL), the segments of a query
// and the timeline of a long recording.
#pragma once

#include "brivelstone/match/compare.h"
#include "brivelstone/match/content_hash.h"
#include "brivelstone/match/error.h"
#include "brivelstone/match/feature_stream.h"
#include "brivelstone/match/features.h"
#include "brivelstone/match/fingerprinter.h"
#include "brivelstone/match/index.h"
#include "brivelstone/match/open_store.h"
#include "brivelstone/match/segments.h"
#include "brivelstone/match/sqlite_store.h"
#include "brivelstone/match/store.h"
#include "brivelstone/match/timeline.h"
