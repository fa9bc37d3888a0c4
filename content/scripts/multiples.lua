-- Groups of items found together in the arcade game: group key -> names of its members. The
-- shipped scenes play single items only.
ArcadeMultiple = {}
