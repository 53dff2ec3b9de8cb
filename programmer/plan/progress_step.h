#pragma once
// When progress is worth reporting: each exchange with the chip moves it by a few hundred bytes,
// and an event for each wakes a front end's main thread hundreds of times for a bar that moves
// once per whole percent. A step is due when the whole percent changes, and at the end.

#include <QtGlobal>

class ProgressStep {
public:
    // Whether `done` of `total` is a step on from the last one reported; remembers it if so.
    bool moved(qint64 done, qint64 total) {
        const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
        if (percent == last_ && done != total)
            return false;
        if (done == total && finished_)
            return false;
        last_ = percent;
        finished_ = done == total;
        return true;
    }
    // Starts over, for another image or another pass over the same one.
    void reset() {
        last_ = -1;
        finished_ = false;
    }

private:
    int last_ = -1;
    bool finished_ = false;
};
