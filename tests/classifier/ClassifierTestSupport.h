/*
 * Test doubles for the classifier's callback interface: the factory hands out recording callbacks
 * that append to one shared list of reports, so a test can read back every assertion a classifier
 * raised. Clones share that list too.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classifier/Callback.h"
#include "classifier/CallbackFactory.h"

namespace testsupport {

// Records what a classifier reports instead of ending the program.
struct Report {
    std::string expression;
    std::string description;
    std::string file;
    uint32_t line;
};

class RecordingCallback : public borvane::classifier::Callback {
public:
    explicit RecordingCallback(std::shared_ptr<std::vector<Report>> shared, int copies = 0)
        : reports(std::move(shared)), generation(copies) {}
    void assertion(const char* expression, const char* description, const char* file, uint32_t line) override {
        reports->push_back(Report{expression, description, file, line});
    }
    std::unique_ptr<borvane::classifier::Callback> clone() const override {
        // The clone keeps the same report list and counts one more generation, so assertions
        // raised through copies land beside the original's.
        return std::make_unique<RecordingCallback>(reports, generation + 1);
    }
    std::shared_ptr<std::vector<Report>> reports;
    int generation;
};

class RecordingFactory : public borvane::classifier::CallbackFactory {
public:
    std::unique_ptr<borvane::classifier::Callback> create() override {
        return std::make_unique<RecordingCallback>(reports);
    }
    std::shared_ptr<std::vector<Report>> reports = std::make_shared<std::vector<Report>>();
};

}  // namespace testsupport
