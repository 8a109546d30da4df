// What the file-set bank does beyond the bank's contract (bank_contract_test.cpp): the
// read-only open, and the program's editor mode over records other programs wrote.
#include "question/file_set_bank.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "question/bank_open.h"
#include "question/packed_question.h"
#include "store/store.h"
#include "tests/support/temp_dir.h"

namespace question {
namespace {

class FileSetBankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FileSetBank maker(base_);
    ASSERT_EQ(store::kOk, maker.create());
  }
  // Stores `bytes` as they are, as a copy of some other program might have.
  void add_raw(const std::vector<uint8_t>& bytes) {
    store::Store s;
    QuestionFileDef def(base_);
    ASSERT_EQ(store::kOk, init_store(s));
    ASSERT_EQ(store::kOk, s.isam_open_files(def.def()));
    ASSERT_EQ(store::kOk, s.isam_add_vrecord(def.def().data_file_no, bytes.data(),
                                             static_cast<int32_t>(bytes.size())));
    ASSERT_EQ(store::kOk, s.isam_close_files(def.def()));
    ASSERT_EQ(store::kOk, s.isam_shutdown());
  }
  // The stored bytes of question `number` of BIO, as another copy reads them.
  std::vector<uint8_t> stored(int32_t number) {
    FileSetBank reader(base_);
    EXPECT_EQ(store::kOk, reader.open());
    StoredQuestion q;
    EXPECT_EQ(store::kOk, reader.get(class_code_of("BIO"), number, &q));
    return q.version.bytes;
  }

  test_support::TempDir dir_{"drillpad-file-set-bank"};
  std::string base_ = dir_.file("derira");
};

TEST_F(FileSetBankTest, AReadOnlyOpenReadsAndRefusesEveryChange) {
  {
    FileSetBank writer(base_);
    ASSERT_EQ(store::kOk, writer.open());
    ASSERT_EQ(store::kOk, writer.add({class_code_of("BIO"), 1, "q", "a"}, nullptr));
  }
  FileSetBank bank(base_);
  ASSERT_EQ(store::kOk, bank.open([](const std::string&) { return EACCES; }));
  EXPECT_TRUE(bank.read_only());
  StoredQuestion q;
  ASSERT_EQ(store::kOk, bank.get(class_code_of("BIO"), 1, &q));
  const Question changed{class_code_of("BIO"), 1, "q2", "a2"};
  EXPECT_EQ(store::kReadOnly, bank.add({class_code_of("BIO"), 2, "q", "a"}, nullptr));
  EXPECT_EQ(store::kReadOnly, bank.rewrite(changed, nullptr, nullptr));
  EXPECT_EQ(store::kReadOnly, bank.rewrite(changed, &q.version, nullptr));
  EXPECT_EQ(store::kReadOnly, bank.remove(class_code_of("BIO"), 1, &q.version));
  EXPECT_EQ(store::kReadOnly, bank.remove(class_code_of("BIO"), 1, nullptr));
}

TEST_F(FileSetBankTest, TheEditorModeKeepsReservedFieldsAndActsOnTheQuestionAsTheStoreHasIt) {
  // A record of another program, with its reserved strings filled: the editor writes back the
  // record it read with its texts changed; drillpad-admin writes the question alone.
  const Question original{class_code_of("BIO"), 1, "q one", "a one"};
  std::vector<uint8_t> foreign = pack(original);
  foreign.resize(kFixedPartSize + original.question.size() + 1 + original.answer.size() + 1);
  for (int i = 0; i < 11; ++i) {
    foreign.push_back(static_cast<uint8_t>('a' + i));
    foreign.push_back(0);
  }
  const Question edited{class_code_of("BIO"), 1, "edited", "a one"};
  std::vector<uint8_t> edited_foreign = pack(edited);
  edited_foreign.resize(kFixedPartSize + edited.question.size() + 1 + edited.answer.size() + 1);
  edited_foreign.insert(edited_foreign.end(), foreign.end() - 22, foreign.end());
  std::vector<uint8_t> plain = pack(edited);
  while (plain.back() == 0) plain.pop_back();
  edited_foreign.pop_back();  // a version ends at the last string's last byte

  const struct {
    bool editor;
    std::vector<uint8_t> written;
  } cases[] = {
      {true, edited_foreign},
      {false, plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.editor ? "editor" : "default");
    add_raw(foreign);
    FileSetBank bank(base_);
    bank.set_editor_mode(c.editor);
    ASSERT_EQ(store::kOk, bank.open());
    StoredQuestion q;
    ASSERT_EQ(store::kOk, bank.get(class_code_of("BIO"), 1, &q));
    ASSERT_EQ(store::kOk, bank.rewrite(edited, nullptr, nullptr));
    EXPECT_EQ(c.written, stored(1));

    // Another copy deletes it: the editor still acts on the record it wrote (the store's
    // current question, gone), which the store refuses in its own words; otherwise the
    // question is looked for by its key, and is not found.
    {
      FileSetBank other(base_);
      ASSERT_EQ(store::kOk, other.open());
      ASSERT_EQ(store::kOk, other.remove(class_code_of("BIO"), 1, nullptr));
    }
    const store::Error e = bank.remove(class_code_of("BIO"), 1, nullptr);
    if (c.editor) {
      EXPECT_NE(store::kOk, e);
      EXPECT_NE(store::kNotFound, e);
    } else {
      EXPECT_EQ(store::kNotFound, e);
    }
  }
}

TEST_F(FileSetBankTest, TheOpenerPicksTheBankByItsLocation) {
  // A database location goes to the database bank: built in, it tries the server (none of
  // these has one for the test); else it says it was not built in.
#ifdef DRILLPAD_HAVE_LIBPQ
  const char* const database = "cannot connect to";
#else
  const char* const database = "database bank";
#endif
  const struct {
    std::string location;
    store::Error result;
    const char* why;  // a part of the words on failure
  } cases[] = {
      {base_, store::kOk, ""},
      {dir_.file("missing/derira"), store::kOpenFailed, "cannot open the question files"},
      {"postgresql://drill@localhost/bank", store::kOpenFailed, database},
      {"postgres://localhost", store::kOpenFailed, database},
      {"host=localhost dbname=bank", store::kOpenFailed, database},
      {"dbname=bank", store::kOpenFailed, database},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    std::unique_ptr<Bank> bank;
    std::string why;
    EXPECT_EQ(c.result, open_bank(c.location, &bank, &why));
    EXPECT_EQ(c.result == store::kOk, bank != nullptr);
    EXPECT_NE(std::string::npos, why.find(c.why)) << why;
    if (bank) {
      EXPECT_EQ(c.location, bank->where());
    }
  }
}

}  // namespace
}  // namespace question
