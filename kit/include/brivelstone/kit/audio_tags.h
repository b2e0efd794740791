// SPDX-License-Identifier: Apache-2.0
// The tags a decoder reads from a file (title, artist, album), and the
// metadata an index keeps of them: one rule for every host.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace brivelstone::kit {

// As the file holds them (any bytes); empty when it holds none.
struct AudioTags {
    std::string title;
    std::string artist;
    std::string album;
};

using TagMetadata = std::vector<std::pair<std::string, std::string>>;

// The keys "title", "artist", "album" (those the file holds) and "duration"
// (`duration_seconds` with three decimals, whatever the locale): each value
// UTF-8 text without a NUL (cut at one; text that is not UTF-8 taken as
// Latin-1, as older tags are written), spaces around it dropped, an empty
// one left out.
TagMetadata tag_metadata(const AudioTags& tags, double duration_seconds);

// `given` with each tag whose key it does not hold after it: what a user
// gives wins over what the file says.
TagMetadata with_tags(TagMetadata given, const TagMetadata& tags);

}  // namespace brivelstone::kit
