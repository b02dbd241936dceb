#pragma once
// The garbage collector's view of the six container tables: each table, once
// it exists, registers one marker that marks every value of its live containers.
#include <cstddef>
#include <cstdint>

enum class ContainerKind : int32_t { Map = 0, List, Stack, Queue, Grid, PriorityQueue };
constexpr int32_t ContainerKindCount = 6;

// Marks (through markValue) every value held by every live container of one kind.
using ContainerTableMarker = void (*)(uint8_t* marks, size_t length);

// Installs or, with null, removes the marker of one container kind.
void setContainerTableMarker(ContainerKind kind, ContainerTableMarker marker);

// Runs every installed marker: maps, lists, stacks, queues, grids, priority queues.
void markContainerRoots(uint8_t* marks, size_t length);
