#pragma once
// A hash map from 32-bit keys to records: a power-of-two array of buckets,
// each a doubly linked chain of nodes. Inserting appends without looking for
// the key, so one key may be present more than once; lookups, removals and
// detachments take the first node with the key (the earliest inserted).
#include <cstdint>
#include <cstdlib>
#include <new>

#include "base/tracking_allocator.h"

namespace IntKeyDisposal {
constexpr int32_t Leave = 0;    // the value is left alone
constexpr int32_t Delete = 1;   // deleted through its virtual destructor
constexpr int32_t Free = 2;     // its block is freed (tracked allocator)
constexpr int32_t Destroy = 3;  // destructed, then its block is freed
}  // namespace IntKeyDisposal

template <typename T>
class IntKeyMap {
public:
    struct Node {
        Node* next;
        Node* previous;
        int32_t key;
        T* value;
    };
    struct Bucket {
        Node* head = nullptr;
        Node* tail = nullptr;
    };

    explicit IntKeyMap(int32_t bucketCount = 64) { init(bucketCount); }
    ~IntKeyMap() {
        clear(IntKeyDisposal::Leave);
        delete[] buckets_;
    }
    IntKeyMap(const IntKeyMap&) = delete;
    IntKeyMap& operator=(const IntKeyMap&) = delete;

    // Empties the map (values left alone) and sets the bucket count, rounded
    // up to a power of two (at least 1).
    void init(int32_t bucketCount) {
        clear(IntKeyDisposal::Leave);
        int32_t n = 1;
        while (n < bucketCount && n < (1 << 30)) n <<= 1;
        delete[] buckets_;
        buckets_ = new Bucket[size_t(n)];
        bucketCount_ = n;
    }

    void clear(int32_t mode) {
        for (int32_t b = 0; b < bucketCount_; ++b) {
            Node* node = buckets_[b].head;
            buckets_[b].head = buckets_[b].tail = nullptr;
            while (node) {
                Node* next = node->next;
                T* value = node->value;
                delete node;
                --count_;
                dispose(value, mode);
                node = next;
            }
        }
    }

    void insert(int32_t key, T* value) {
        Bucket& bucket = bucketOf(key);
        Node* node = new Node{nullptr, bucket.tail, key, value};
        if (bucket.tail) {
            bucket.tail->next = node;
        } else {
            bucket.head = node;
        }
        bucket.tail = node;
        ++count_;
    }

    // The value of the first node with the key, null when absent.
    T* find(int32_t key) const {
        Node* node = firstNode(key, nullptr);
        return node ? node->value : nullptr;
    }

    // Takes out the first node with the key and disposes of its value.
    bool remove(int32_t key, int32_t mode) {
        Node* node = firstNode(key, nullptr);
        if (!node) return false;
        T* value = node->value;
        unlinkNode(key, node);
        dispose(value, mode);
        return true;
    }

    // Takes out the first node with the key; the value is not touched.
    bool detach(int32_t key) {
        Node* node = firstNode(key, nullptr);
        if (!node) return false;
        unlinkNode(key, node);
        return true;
    }

    // Takes out the first node with both the key and the value, so a record
    // sharing its key with another detaches its own node.
    bool detach(int32_t key, const T* value) {
        Node* node = firstNode(key, value);
        if (!node) return false;
        unlinkNode(key, node);
        return true;
    }

    // Calls f(key, value) for every node; f must not change the map.
    template <typename F>
    void forEach(F&& f) const {
        for (int32_t b = 0; b < bucketCount_; ++b) {
            for (Node* node = buckets_[b].head; node; node = node->next) f(node->key, node->value);
        }
    }

    int32_t count() const { return count_; }
    int32_t bucketCount() const { return bucketCount_; }

private:
    Bucket& bucketOf(int32_t key) const { return buckets_[uint32_t(key) & uint32_t(bucketCount_ - 1)]; }

    Node* firstNode(int32_t key, const T* value) const {
        for (Node* node = bucketOf(key).head; node; node = node->next) {
            if (node->key == key && (!value || node->value == value)) return node;
        }
        return nullptr;
    }

    void unlinkNode(int32_t key, Node* node) {
        Bucket& bucket = bucketOf(key);
        if (node->previous) {
            node->previous->next = node->next;
        } else {
            bucket.head = node->next;
        }
        if (node->next) {
            node->next->previous = node->previous;
        } else {
            bucket.tail = node->previous;
        }
        delete node;
        --count_;
    }

    static void dispose(T* value, int32_t mode) {
        if (!value) return;
        switch (mode) {
        case IntKeyDisposal::Delete:
            delete value;
            break;
        case IntKeyDisposal::Free:
            freeTracked(value);
            break;
        case IntKeyDisposal::Destroy:
            value->~T();
            freeTracked(value);
            break;
        default:
            break;
        }
    }

    Bucket* buckets_ = nullptr;
    int32_t bucketCount_ = 0;
    int32_t count_ = 0;
};
