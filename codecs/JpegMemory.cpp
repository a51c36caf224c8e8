#include "codecs/JpegMemory.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include <jerror.h>

#include "platform/Errors.h"
#include "platform/ReusedMemory.h"

namespace kestrune {
namespace {

// One array of coefficient blocks. The arrays realised together share one block of memory,
// held by the first of them: one large block for every file instead of one per component.
struct TBlockArray {
  TMemoryBlock Memory;
  JBLOCKARRAY Rows;  // null until realised
  JDIMENSION RowCount;
  JDIMENSION BlocksPerRow;
  JDIMENSION MaxAccess;
  JDIMENSION FirstUndefinedRow;  // no row from here on has been written yet
  bool PreZero;  // all zeroes until written
  TBlockArray* Next;
};

struct TPooledArrays {
  jpeg_memory_mgr Library;  // the library's own methods
  TBlockArray* Arrays;      // of the image pool, newest first
  size_t Bytes;             // of the realised ones
};

TPooledArrays& PooledArrays(j_common_ptr info) { return *static_cast<TPooledArrays*>(info->client_data); }

size_t RowBytes(const TBlockArray& array) { return size_t{array.BlocksPerRow} * sizeof(JBLOCK); }

jvirt_barray_ptr RequestBlockArray(j_common_ptr info, int pool, boolean preZero, JDIMENSION blocksPerRow,
                                   JDIMENSION rowCount, JDIMENSION maxAccess) {
  if (pool != JPOOL_IMAGE) ERREXIT1(info, JERR_BAD_POOL_ID, pool);
  TPooledArrays& pooled = PooledArrays(info);
  void* place = info->mem->alloc_small(info, JPOOL_IMAGE, sizeof(TBlockArray));
  pooled.Arrays = new (place)
      TBlockArray{TMemoryBlock(), nullptr, rowCount, blocksPerRow, maxAccess, 0, preZero != FALSE, pooled.Arrays};
  return reinterpret_cast<jvirt_barray_ptr>(pooled.Arrays);
}

size_t ArrayBytes(const TBlockArray& array) { return RowBytes(array) * array.RowCount; }

bool AllocateBlocks(TMemoryBlock& memory, size_t bytes, bool zeroed) noexcept {
  try {
    memory = TMemoryBlock(bytes, zeroed);
  } catch (const EKestruneError&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void RealizeArrays(j_common_ptr info) {
  TPooledArrays& pooled = PooledArrays(info);
  pooled.Library.realize_virt_arrays(info);
  size_t bytes = 0;
  bool preZero = false;
  TBlockArray* owner = nullptr;
  for (TBlockArray* array = pooled.Arrays; array != nullptr; array = array->Next) {
    if (array->Rows != nullptr) continue;
    bytes += ArrayBytes(*array);
    preZero = preZero || array->PreZero;
    owner = array;
  }
  if (owner == nullptr) return;
  // The library would need a file beyond its limit, which it does not have.
  const auto limit = static_cast<size_t>(info->mem->max_memory_to_use);  // 0: none
  if (limit > 0 && bytes > limit - std::min(limit, pooled.Bytes)) ERREXIT(info, JERR_NO_BACKING_STORE);
  // Fresh memory comes zero: arrays that start as zeroes take it so, and the others are
  // written before they are read.
  if (!AllocateBlocks(owner->Memory, bytes, preZero)) ERREXIT1(info, JERR_OUT_OF_MEMORY, 4);
  pooled.Bytes += bytes;
  uint8_t* next = owner->Memory.Data();
  for (TBlockArray* array = pooled.Arrays; array != nullptr; array = array->Next) {
    if (array->Rows != nullptr) continue;
    auto* rows = static_cast<JBLOCKARRAY>(
        info->mem->alloc_small(info, JPOOL_IMAGE, sizeof(JBLOCKROW) * std::max<JDIMENSION>(1, array->RowCount)));
    for (JDIMENSION row = 0; row < array->RowCount; ++row, next += RowBytes(*array)) {
      rows[row] = reinterpret_cast<JBLOCKROW>(next);
    }
    array->Rows = rows;
  }
}

// The rules of the library's own arrays: rows are written in order, and a reader may look
// ahead only into an array that starts as zeroes.
JBLOCKARRAY AccessBlockArray(j_common_ptr info, jvirt_barray_ptr pointer, JDIMENSION start, JDIMENSION count,
                             boolean writable) {
  TBlockArray& array = *reinterpret_cast<TBlockArray*>(pointer);
  const uint64_t end = uint64_t{start} + count;
  if (end > array.RowCount || count > array.MaxAccess || array.Rows == nullptr) {
    ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
  }
  if (array.FirstUndefinedRow < end) {
    if (array.FirstUndefinedRow < start && writable) ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
    if (writable) array.FirstUndefinedRow = static_cast<JDIMENSION>(end);
    else if (!array.PreZero) ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
  }
  return array.Rows + start;
}

void ReleaseArrays(TPooledArrays& pooled) {
  for (TBlockArray* array = pooled.Arrays; array != nullptr; array = array->Next) array->~TBlockArray();
  pooled.Arrays = nullptr;
  pooled.Bytes = 0;
}

void FreePool(j_common_ptr info, int pool) {
  TPooledArrays& pooled = PooledArrays(info);
  if (pool == JPOOL_IMAGE) ReleaseArrays(pooled);
  pooled.Library.free_pool(info, pool);
}

void SelfDestruct(j_common_ptr info) {
  TPooledArrays& pooled = PooledArrays(info);
  ReleaseArrays(pooled);
  const auto destruct = pooled.Library.self_destruct;
  info->client_data = nullptr;
  destruct(info);
}

}  // namespace

void ThrowJpegFailure(const jpeg_error_mgr& Errors, const std::string& Message) {
  if (Errors.msg_code == JERR_OUT_OF_MEMORY) throw EOutOfMemory(Message);
  throw EKestruneError(Message);
}

void UseReusedMemory(j_common_ptr Info) {
  void* place = Info->mem->alloc_small(Info, JPOOL_PERMANENT, sizeof(TPooledArrays));
  Info->client_data = new (place) TPooledArrays{*Info->mem, nullptr, 0};
  Info->mem->request_virt_barray = RequestBlockArray;
  Info->mem->realize_virt_arrays = RealizeArrays;
  Info->mem->access_virt_barray = AccessBlockArray;
  Info->mem->free_pool = FreePool;
  Info->mem->self_destruct = SelfDestruct;
}

}  // namespace kestrune
