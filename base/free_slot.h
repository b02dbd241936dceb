#pragma once
// Slot tables whose freed slots are reused: the lowest free slot is looked for
// from a hint below which no slot is free, so making entries without end costs
// no scan of all of them. A table appends (growing geometrically) when none is free.

// The lowest free slot at or above the hint, or count when none is (the caller
// appends there); the hint moves past a slot found, and to count otherwise.
template <class Index, class IsFree>
Index takeFreeSlot(Index& hint, Index count, IsFree isFree) {
    Index index = hint < count ? hint : count;
    while (index < count && !isFree(index)) ++index;
    hint = index < count ? index + 1 : count;
    return index;
}

// A freed slot below the hint is the next one taken.
template <class Index>
void releaseFreeSlot(Index& hint, Index index) {
    if (index < hint) hint = index;
}
