#pragma once
// A pool of threads of its own for work that may hang on a dead share: a
// hung task holds one of its threads, never the window nor another pool.
// It lives as long as the process, since a hung call may never return.
#include <QThreadPool>

inline QThreadPool* NewOwnThreadPool(int threads) {
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(threads);
    return pool;
}
