// The event memory, each test in a private IPC namespace so that the device's fixed keys are
// its own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "device/events.h"
#include "device/shared_memory.h"
#include "in_child.h"
#include "temp_dir.h"

using namespace omu;
using test::in_child;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The tests check slots of 22 bytes, one per event Id, with numbers stored high byte first. Bytes
// 0-1 hold the flags, 2 the count of attached instances, 3 the realtime status, 4-7 the seconds, 8
// the data type, 9-12 the value, 13-16 the recurrency, 17-20 the microseconds and 21 the enabled
// flag. A change of this layout has to be followed in the offsets used below.
class EventMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        // The new namespace starts without segments or semaphores, so create_event_memory() finds
        // nothing under its key. unshare needs CAP_SYS_ADMIN; a skip in SetUp also keeps the test
        // body from running.
        if (::unshare(CLONE_NEWIPC) != 0) GTEST_SKIP() << "needs a private IPC namespace (root)";
        list_ = dir_.file("events");
        next_ = dir_.file("events_next_id");
        // The library gets bare pointers into list_ and next_, so neither string may be changed or
        // destroyed while a test still uses the library.
        event_list_filename = list_.c_str();
        next_id_filename = next_.c_str();
        // The fields are Id, program with arguments, label, module Id, enabled flag and mnemonic
        // name. Event 2 is the one listed as disabled, which EnabledFlag relies on.
        dir_.write("events",
                   "0,server.out,REG1,0,1,server.out_REG1\n"
                   "1,drv,AL,0,1,drv_AL\n"
                   "2,drv,AM,1,0,drv_AM\n");
        dir_.write("events_next_id", "3");
    }

    // Builds the segment for the three listed events: 3 slots of 22 bytes give the 66 in the
    // message. An ASSERT here leaves this helper but not the test that called it.
    void create() {
        CaptureStdout();
        ASSERT_EQ(create_event_memory(), 1);
        EXPECT_EQ(GetCapturedStdout(), "MEMORY SIZE CREATED 66 BYTES");
    }

    // The whole segment as another process sees it.
    static Bytes segment() {
        // Size 0 without IPC_CREAT looks up an existing segment and never makes one, so a missing
        // segment comes back as an empty vector.
        const int id = ::shmget(event_memory_key, 0, 0);
        if (id < 0) return {};
        shmid_ds ds{};
        ::shmctl(id, IPC_STAT, &ds);
        void* addr = ::shmat(id, nullptr, SHM_RDONLY);
        const auto* p = static_cast<const std::uint8_t*>(addr);
        // The bytes are copied before the detach, so two snapshots can be compared later.
        // shm_segsz is the size asked for at creation, not rounded up to pages.
        Bytes bytes(p, p + ds.shm_segsz);
        ::shmdt(addr);
        return bytes;
    }
    // Cuts one slot out of a fresh snapshot: Id 2 gives bytes 44 to 65. The segment must exist and
    // contain the Id, as the iterators are not checked.
    static Bytes slot(int id) {
        const Bytes all = segment();
        return Bytes(all.begin() + (22L * id), all.begin() + (22L * id) + 22);
    }

    // Each call attaches a further instance and so raises byte 2 of the slot. It checks with
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    static event_record attached(int id) {
        event_record ev{};
        init_event(&ev);
        ev.id = id;
        EXPECT_EQ(attach_event(&ev), id);
        return ev;
    }

    // Raises the event from another process, which locates the memory and attaches for itself. The
    // result tells where it stopped: 2 for locating, 3 for a refused raise, 0 when all raises
    // succeeded.
    static int raise_in_child(int id, int times) {
        return in_child([=] {
            if (locate_event_memory() != 1) return 2;
            event_record ev = attached(id);
            for (int i = 0; i < times; ++i) {
                ev.new_event = 1;
                if (set_event(&ev) != id) return 3;
            }
            return 0;
        });
    }

    test::TempDir dir_;
    std::string list_;
    std::string next_;
};

TEST_F(EventMemory, CreatedFromTheListAndZeroed) {
    create();
    const Bytes all = segment();
    EXPECT_EQ(all, Bytes(66, 0));
    EXPECT_EQ(event_memory_slots(), 3);

    // Event 2's slot is bytes 44..65.
    event_record ev = attached(2);
    ev.new_event = 1;
    ASSERT_EQ(set_event(&ev), 2);
    const Bytes after = segment();
    // Slots 0 and 1 take up the first 44 bytes; a wrong offset for event 2 would show up here.
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 44), Bytes(44, 0));
    EXPECT_EQ(after[44], 0xFF);

    // Locating it again (as every other program does) keeps it.
    EXPECT_EQ(locate_event_memory(), 1);
    EXPECT_EQ(segment(), after);
}

// Sized from the list's lines: a kill after an append's line leaves the next-Id file short.
TEST_F(EventMemory, SizedFromTheList) {
    dir_.write("events_next_id", "2");
    create();
    // The next-Id file says 2, but the three list lines decide; create() has also checked the 66
    // bytes.
    EXPECT_EQ(event_memory_slots(), 3);
}

TEST_F(EventMemory, NothingCreatedWithoutEvents) {
    dir_.write("events", "");
    dir_.write("events_next_id", "0");
    CaptureStdout();
    EXPECT_EQ(create_event_memory(), 0);
    EXPECT_EQ(GetCapturedStdout(), "\n No events available ");
    // An empty list is reported as 0, not as an error, and must not leave an empty segment behind.
    EXPECT_LT(::shmget(event_memory_key, 0, 0), 0);
    EXPECT_EQ(locate_event_memory(), 0);
    EXPECT_EQ(event_memory_slots(), 0);
}

TEST_F(EventMemory, RaiseWritesTheSlot) {
    create();
    event_record ev = attached(1);
    EXPECT_EQ(ev.assigned_instance, 1);
    EXPECT_STREQ(ev.label.data(), "AL");
    ev.new_event = 1;
    ev.data_type = EVENT_TYPE_INT32;
    // High byte first, this is 0x2A, or 42.
    ev.value = {0x00, 0x00, 0x00, 0x2A};
    timeval before{};
    ::gettimeofday(&before, nullptr);
    ASSERT_EQ(set_event(&ev), 1);

    Bytes s = slot(1);
    EXPECT_EQ(s[0], 0xFF);
    EXPECT_EQ(s[1], 0xFF);
    EXPECT_EQ(s[2], 1);
    // The record's realtime status was not set here; the raise itself puts 1 into the slot.
    EXPECT_EQ(s[3], 1);
    EXPECT_EQ(s[8], 0);
    EXPECT_EQ(Bytes(s.begin() + 9, s.begin() + 13), (Bytes{0, 0, 0, 0x2A}));
    EXPECT_EQ(Bytes(s.begin() + 13, s.begin() + 17), (Bytes{0, 0, 0, 1}));
    // Joins four bytes, high byte first: 0, 0, 0, 0x2A give 42. The widening to uint32_t comes
    // before the shifts, because a byte of 0x80 or more shifted by 24 would not fit a signed int.
    const auto be32 = [&](std::size_t at) {
        return static_cast<std::int32_t>(std::uint32_t{s[at]} << 24 |
                                         std::uint32_t{s[at + 1]} << 16 |
                                         std::uint32_t{s[at + 2]} << 8 | s[at + 3]);
    };
    // set_event also writes the stamp back into the caller's record, so slot and record can be
    // compared without knowing the time.
    EXPECT_EQ(be32(4), ev.timestamp_sec);
    EXPECT_EQ(be32(17), ev.timestamp_usec);
    EXPECT_GE(ev.timestamp_sec, before.tv_sec);
    EXPECT_EQ(ev.recurrency, 1);

    // The pair holds copies, since the next raise overwrites the record. Pairs compare seconds
    // first and then microseconds, so (10, 999999) comes before (11, 0).
    const auto first = std::pair{ev.timestamp_sec, ev.timestamp_usec};
    ASSERT_EQ(set_event(&ev), 1);
    s = slot(1);
    EXPECT_EQ(s[16], 2);
    EXPECT_EQ(ev.recurrency, 2);
    EXPECT_GE((std::pair{ev.timestamp_sec, ev.timestamp_usec}), first);
}

TEST_F(EventMemory, StatusOnlyPublication) {
    create();
    event_record ev = attached(0);
    ev.new_event = 1;
    ASSERT_EQ(set_event(&ev), 0);
    const Bytes before = slot(0);

    // With new_event at 0 the call publishes without raising. Just bytes 3 and 8 change: flags,
    // timestamp and recurrency stay, and the new value 1, 2, 3, 4 is not stored either.
    ev.new_event = 0;
    ev.realtime_status = 5;
    ev.data_type = EVENT_TYPE_FLOAT;
    ev.value = {1, 2, 3, 4};
    ASSERT_EQ(set_event(&ev), 0);
    Bytes expected = before;
    expected[3] = 5;
    expected[8] = 2;
    EXPECT_EQ(slot(0), expected);
}

TEST_F(EventMemory, EachOccurrenceIsReadOnce) {
    create();
    event_record ev = attached(1);
    // Reading an event that was never raised succeeds and returns its Id; status 0 is what says
    // that nothing happened.
    ASSERT_EQ(read_event(&ev), 1);
    EXPECT_EQ(ev.status, 0);

    ASSERT_EQ(raise_in_child(1, 1), 0);
    ASSERT_EQ(read_event(&ev), 1);
    EXPECT_EQ(ev.status, 1);
    EXPECT_EQ(ev.recurrency, 1);
    EXPECT_EQ(ev.realtime_status, 1);
    EXPECT_EQ(ev.assigned_instance, 2);  // this process and the raiser
    // The read before this one used up the occurrence for this instance, so the same raise is not
    // reported again.
    ASSERT_EQ(read_event(&ev), 1);
    EXPECT_EQ(ev.status, 0);

    // Occurrences between two reads are seen as one; the recurrency tells how many.
    ASSERT_EQ(raise_in_child(1, 3), 0);
    ASSERT_EQ(read_event(&ev), 1);
    EXPECT_EQ(ev.status, 1);
    // The counter runs on over the life of the slot: 1 earlier raise plus 3 give 4. A reader gets
    // the number since its last read by subtracting the value it saw then.
    EXPECT_EQ(ev.recurrency, 4);
}

TEST_F(EventMemory, RecurrencyCountsRaisesOfOtherProcesses) {
    create();
    event_record mine = attached(0);
    ASSERT_EQ(raise_in_child(0, 2), 0);
    mine.new_event = 1;
    ASSERT_EQ(set_event(&mine), 0);
    // The count continues from the slot, not from the record, which was attached before the
    // child's two raises: 2 + 1 = 3. Counting from the record would lose the raises of other
    // processes.
    EXPECT_EQ(mine.recurrency, 3);
    EXPECT_EQ(slot(0)[16], 3);
}

TEST_F(EventMemory, EnabledFlag) {
    create();
    event_record ev{};
    init_event(&ev);
    ev.id = 2;
    // The server marks its events before attaching them.
    ASSERT_EQ(set_enabled_ev_in_mem(&ev, 1), 2);
    EXPECT_EQ(ev.event_enabled, 1);
    EXPECT_EQ(slot(2)[21], 1);
    // Attaching reloads the record from its list line, which overwrites the 1 just set with the
    // listed 0 but leaves byte 21 of the slot alone. A read is needed to get the current flag
    // back.
    ASSERT_EQ(attach_event(&ev), 2);
    EXPECT_EQ(ev.event_enabled, 0);  // from the list line
    ASSERT_EQ(read_event(&ev), 2);
    EXPECT_EQ(ev.event_enabled, 1);  // from the slot
}

TEST_F(EventMemory, IdsWithoutSlotAreRefused) {
    // Before the memory is attached no Id has a slot.
    event_record ev{};
    init_event(&ev);
    ev.id = 0;
    // The -1 refers to the slot alone; the record has still been filled from the list, so a failed
    // attach does not mean an empty record.
    EXPECT_EQ(attach_event(&ev), -1);
    EXPECT_STREQ(ev.label.data(), "REG1");  // the list line is still read
    EXPECT_EQ(set_event(&ev), -1);
    EXPECT_EQ(read_event(&ev), -1);

    // The list grew after the segment was made.
    create();
    // The new line gets Id 3, but the segment keeps its three slots, 0 to 2.
    ASSERT_EQ(add_event("late", "X"), 3);
    const Bytes before = segment();
    // Id 3 is the first one past the end, 100 lies far beyond it and -1 would point before the
    // segment.
    for (const int id : {3, 100, -1}) {
        init_event(&ev);
        ev.id = id;
        ev.new_event = 1;
        EXPECT_EQ(attach_event(&ev), -1) << id;
        EXPECT_EQ(set_event(&ev), -1) << id;
        EXPECT_EQ(read_event(&ev), -1) << id;
        EXPECT_EQ(set_enabled_ev_in_mem(&ev, 1), -1) << id;
        // The dumps are checked through their output, where the refusal appears as a message in
        // place of slot bytes.
        CaptureStdout();
        raw_memory_dump(&ev);
        raw_memory_dump2(&ev);
        EXPECT_EQ(GetCapturedStdout(), "\n Memory dump: event " + std::to_string(id) +
                                           " has no slot in the event memory\n"
                                           "\n Memory dump: event " +
                                           std::to_string(id) +
                                           " has no slot in the event memory\n");
    }
    EXPECT_EQ(segment(), before);
}

// One reading of the list for many records, each attached as attach_event would attach it.
TEST_F(EventMemory, AttachEventsInOnePass) {
    // Gives one initialised record per Id, in the order written, so that a batch can hold Ids
    // unsorted and repeated.
    const auto records = [](std::initializer_list<int> ids) {
        std::vector<event_record> v(ids.size());
        auto id = ids.begin();
        for (auto& ev : v) {
            init_event(&ev);
            ev.id = *id++;
        }
        return v;
    };
    // Without event memory only the list lines are loaded.
    auto before = records({1, 0});
    // The result counts attached records, not loaded ones: it is 0 here although both labels are
    // filled in.
    EXPECT_EQ(attach_events(before.data(), 2), 0);
    EXPECT_STREQ(before[0].label.data(), "AL");
    EXPECT_STREQ(before[1].label.data(), "REG1");

    create();
    // The list is rewritten after the segment was made, so it now names more events than the three
    // slots can hold.
    dir_.write("events",
               "0,server.out,REG1,0,1,server.out_REG1\n"
               "1,drv,AL,0,1,drv_AL\n"
               "2,drv,AM,1,0,drv_AM\n"
               "3,late,X,0,1,late_X\n"   // beyond the slots
               "4,drv,B,1,1,bad,name\n"  // seventh field: no line from here on
               "5,drv,C,2,1,drv_C\n");
    // Out of order, a duplicate, a line without slot, lines after the bad one, a negative Id.
    auto batch = records({2, 0, 3, 2, 5, 4, -1, 9});
    // The three are the records for 2, 0 and the second 2. Id 3 has a line but no slot, 4 and 5
    // lie at or after the bad line, and -1 and 9 have no line.
    EXPECT_EQ(attach_events(batch.data(), static_cast<int>(batch.size())), 3);
    EXPECT_EQ(batch[0].assigned_instance, 1);
    // A repeated Id is a separate instance, so the two records for event 2 get 1 and 2 and its
    // slot ends at 2.
    EXPECT_EQ(batch[3].assigned_instance, 2);
    EXPECT_EQ(batch[0].event_enabled, 0);
    EXPECT_STREQ(batch[0].mnemonic_name.data(), "drv_AM");
    EXPECT_EQ(batch[1].assigned_instance, 1);
    EXPECT_STREQ(batch[1].progs_and_args.data(), "server.out");
    EXPECT_STREQ(batch[2].label.data(), "X");  // loaded, not attached
    EXPECT_EQ(batch[2].assigned_instance, 0);
    EXPECT_EQ(slot(0)[2], 1);
    EXPECT_EQ(slot(1)[2], 0);
    EXPECT_EQ(slot(2)[2], 2);

    // attach_event agrees record by record.
    for (const event_record& done : batch) {
        // These single attaches raise the slot counters again, so the comparison covers the result
        // and the loaded text but not the instance numbers.
        event_record one = records({done.id})[0];
        const bool attached = done.assigned_instance > 0;
        EXPECT_EQ(attach_event(&one), attached ? done.id : -1) << done.id;
        EXPECT_STREQ(one.label.data(), done.label.data()) << done.id;
        EXPECT_STREQ(one.mnemonic_name.data(), done.mnemonic_name.data()) << done.id;
    }

    EXPECT_EQ(attach_events(batch.data(), 0), 0);
    std::filesystem::remove(list_);
    // A list that cannot be opened gives -1, which keeps it apart from a 0 for nothing attached.
    EXPECT_EQ(attach_events(batch.data(), 1), -1);
}

// A range counts the instance in every slot it covers, stopping at the segment's end.
TEST_F(EventMemory, AttachEventRangeWithinTheSegment) {
    EXPECT_EQ(attach_event_range(0, 2), 0);  // no memory yet
    create();
    // The arguments are the first Id and a count. From 1 only slots 1 and 2 remain, so 100 is cut
    // to 2.
    EXPECT_EQ(attach_event_range(1, 100), 2);
    EXPECT_EQ(attach_event_range(0, 1), 1);
    EXPECT_EQ(attach_event_range(1, 1), 1);
    EXPECT_EQ(slot(0)[2], 1);
    EXPECT_EQ(slot(1)[2], 2);
    EXPECT_EQ(slot(2)[2], 1);
    const Bytes before = segment();
    // A start past the end covers no slot and gives 0, while a negative start or count is refused
    // with -1.
    EXPECT_EQ(attach_event_range(3, 5), 0);
    EXPECT_EQ(attach_event_range(-1, 2), -1);
    EXPECT_EQ(attach_event_range(0, -1), -1);
    // The sum of start and count would exceed the largest int, 2147483647, so the end of the range
    // must not be computed in that type.
    EXPECT_EQ(attach_event_range(2147483000, 2147483000), 0);
    EXPECT_EQ(segment(), before);
}

TEST_F(EventMemory, KilledLockHolderDoesNotBlockOthers) {
    create();
    const int killed = in_child([] {
        locate_event_memory();
        event_memory_lock();
        // SIGKILL cannot be caught, so the child gets no chance to unlock. The release has to come
        // from the kernel, as it does for semaphore operations made with SEM_UNDO.
        std::raise(SIGKILL);
        return 0;
    });
    ASSERT_EQ(killed, 128 + SIGKILL);
    const int sem = ::semget(EVENT_SEMKEY, 1, 0);
    ASSERT_GE(sem, 0);
    // A value of 1 means that the lock is free; 0 would leave the set_event below waiting.
    EXPECT_EQ(::semctl(sem, 0, GETVAL), 1);
    event_record ev = attached(0);
    ev.new_event = 1;
    EXPECT_EQ(set_event(&ev), 0);
}

TEST_F(EventMemory, Prints) {
    create();
    event_record ev = attached(1);
    // print_event shows the record, not the slot, so values set by hand give a fixed text to
    // compare with.
    ev.status = 1;
    ev.timestamp_sec = 1700000000;
    ev.timestamp_usec = 42;
    ev.recurrency = 3;
    CaptureStdout();
    print_event(&ev);
    EXPECT_EQ(GetCapturedStdout(),
              "\nEvent Print\n"
              "\nId: 1\nModule ID: 0\nProgs and Args: drv\nLabel: AL\nMnemonic name: drv_AL"
              "\nNew Event: 0\nASSIGNED INSTANCE: 1\nSTATUS: 1\nREALTIME STATUS: 0"
              "\nTIMESTAMP: 1700000000,42\nDATA TYPE: 0\nVALUE: 0\nRECURRENCY: 3"
              "\nEvent_Enabled: 1\n");

    // The buffer is longer than the 1100 passed on, and the # filling shows whether anything is
    // written past that length.
    std::array<char, 1200> buffer{};
    buffer.fill('#');
    const std::string text = print_event_to_str(&ev, buffer.data(), 1100);
    EXPECT_TRUE(text.starts_with("Event Print\n\nId: 1\nModule ID: 0\n")) << text;
    EXPECT_TRUE(text.ends_with("\nRECURRENCY: 3\nnEvent Enabled: 1\n")) << text;
    EXPECT_EQ(buffer[1099], '\0');  // cleared over the given length
    EXPECT_EQ(buffer[1100], '#');
    // Twelve bytes hold the 11 characters of the first line and the terminating null; longer text
    // is cut, not run over.
    print_event_to_str(&ev, buffer.data(), 12);
    EXPECT_STREQ(buffer.data(), "Event Print");

    EXPECT_STREQ(lib_version(buffer.data(), 40), "File Name:events Version:1.0.1.14");
    EXPECT_STREQ(lib_version(buffer.data(), 10), "File Name");

    CaptureStdout();
    // The dump reads the slot, at 1 * 22 = 22. Byte 21 is 0 although the list enables event 1,
    // since attaching does not copy that flag into the slot.
    raw_memory_dump(&ev);
    const std::string raw = GetCapturedStdout();
    EXPECT_TRUE(
        raw.starts_with("\n Memory dump offset: 22\n raw_data[0]: 0\n raw_data[1]: 0"
                        "\n raw_data[2]: 1\n"))
        << raw;
    EXPECT_TRUE(raw.ends_with("\n raw_data[21]: 0")) << raw;
}

TEST_F(EventMemory, ValuesPrintByDataType) {
    create();
    struct Case {
        int type;
        std::array<std::uint8_t, 4> value;
        const char* shown;  // nullptr: no value line
    };
    // The same four bytes are read by type: FF FF FF FB is -5 as type 0, 3F C0 00 00 is 1.5 as
    // type 2. Type 4 is text that ends at a null or after four characters, so "abcd" has no
    // terminator to rely on. An unknown type prints no value line.
    for (const Case& c :
         {Case{0, {0xFF, 0xFF, 0xFF, 0xFB}, "-5"}, Case{1, {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
          Case{3, {0, 0, 1, 0}, "256"}, Case{2, {0x3F, 0xC0, 0, 0}, "1.500000"},
          Case{4, {'a', 'b', 0, 'z'}, "ab"}, Case{4, {'a', 'b', 'c', 'd'}, "abcd"},
          Case{9, {1, 2, 3, 4}, nullptr}}) {
        event_record ev = attached(0);
        ev.new_event = 1;
        ev.data_type = c.type;
        ev.value = c.value;
        ASSERT_EQ(set_event(&ev), 0);
        CaptureStdout();
        print_event(&ev);
        raw_memory_dump2(&ev);
        const std::string out = GetCapturedStdout();
        if (c.shown == nullptr) {
            // "VALUE" also occurs in "CURRENT VALUE", so this one search covers both outputs.
            EXPECT_EQ(out.find("VALUE"), std::string::npos) << out;
            continue;
        }
        // The leading newline keeps this search from matching inside the dump's "CURRENT VALUE"
        // line.
        EXPECT_NE(out.find("\nVALUE: " + std::string(c.shown) + "\n"), std::string::npos)
            << c.type << out;
        EXPECT_NE(out.find("\nCURRENT VALUE: " + std::string(c.shown) + "\n"), std::string::npos)
            << c.type << out;
    }
}

TEST_F(EventMemory, DecodedDump) {
    create();
    event_record ev = attached(2);
    ev.new_event = 1;
    ev.value = {0, 0, 0, 40};
    ASSERT_EQ(set_event(&ev), 2);
    ASSERT_EQ(set_enabled_ev_in_mem(&ev, 1), 2);
    CaptureStdout();
    // The offset is 2 * 22 = 44. The enabled flag shows 1 because it was written to the slot,
    // although the list line says 0.
    raw_memory_dump2(&ev);
    EXPECT_EQ(GetCapturedStdout(),
              "\n Memory dump offset: 44\nbit flag: [0]255 [1]255\nCounter assign: 1"
              "\nREALTIME STATUS: 1\nTIMESTAMP: " +
                  std::to_string(ev.timestamp_sec) + "," + std::to_string(ev.timestamp_usec) +
                  "\nDATA TYPE: 0\nCURRENT VALUE: 40\nRECURRENCY: 1\nEvent_Enabled: 1\n\n");
}

// The drivers and plug-ins outside this tree find the byte codecs in the library by their
// names, and nothing of the common library's C++ side.
TEST(EventLibrary, ExportsTheByteCodecsAsCSymbols) {
    // RTLD_NOW resolves the functions at load time, so a missing one fails here and not at its
    // first call.
    void* lib = ::dlopen(OMU_EVENTS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    for (const char* name : {"GetBitFlag",
                             "SetBitFlag",
                             "unsigned_32integer_to_byte_0",
                             "unsigned_32integer_to_byte_1",
                             "unsigned_32integer_to_byte_2",
                             "unsigned_32integer_to_byte_3",
                             "signed_integer_to_byte_h",
                             "signed_integer_to_byte_l",
                             "bytes_to_unsigned_integer",
                             "bytes_to_signed_integer",
                             "bytes_to_unsigned_long_integer",
                             "bytes_to_signed_long_integer",
                             "bytes_to_float",
                             "float_to_bytes",
                             "char_to_hex_h",
                             "char_to_hex_l",
                             "init_event",
                             "attach_event",
                             "set_event",
                             "read_event",
                             "add_event",
                             "module_offset",
                             "event_list_filename",
                             "event_list_filename_tmp",
                             "attach_events",
                             "get_event_count"})
        EXPECT_NE(::dlsym(lib, name), nullptr) << name;
    // For a variable dlsym returns its address, so the result points to the char pointer and needs
    // one more dereference.
    const auto* tmp_name = static_cast<const char* const*>(::dlsym(lib, "event_list_filename_tmp"));
    ASSERT_NE(tmp_name, nullptr);
    EXPECT_STREQ(*tmp_name, "/home/omu/events_tmp");
    using Join = int (*)(unsigned char, unsigned char);
    // Nothing checks this type against the library; it has to match the exported function by hand.
    const auto join = reinterpret_cast<Join>(::dlsym(lib, "bytes_to_signed_integer"));
    ASSERT_NE(join, nullptr);
    // The high byte comes first: 0xFED4 is 65236, and minus 65536 that is -300.
    EXPECT_EQ(join(0xFE, 0xD4), -300);
    // The C++ side is the layers' own: reached through libevents' dependencies, never in it.
    if (void* cxx = ::dlsym(lib, "_ZN3omu11leading_intEPKc")) {
        // dlsym on a handle also searches the library's dependencies, so finding the name proves
        // nothing yet; dladdr tells which object holds it. If the name is not found at all, the
        // check is met as well.
        Dl_info where{};
        ASSERT_NE(::dladdr(cxx, &where), 0);
        EXPECT_EQ(std::string(where.dli_fname).find("libevents"), std::string::npos)
            << where.dli_fname;
    }
    ::dlclose(lib);
}

}  // namespace
