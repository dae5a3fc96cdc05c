// Activation through the class registry with real server modules, their
// self-registration (through orlix-regsvr processes) and the COM error codes.
#include "TestSupport.h"
#include "orlix/com_server.h"
#include "orlix/com_thread.h"
#include "orlix/registry.h"
#include "test_interfaces.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace reg = orlix::com::registry;

namespace {

// Splits the colon-separated TEST_MODULES list. The position matters: the tests pair modules()[i]
// with testClassId(i), testLibId(i) and testAppId(i).
std::vector<std::string> modules() {
    std::vector<std::string> out;
    std::stringstream all(TEST_MODULES);
    for (std::string item; std::getline(all, item, ':');) out.push_back(item);
    return out;
}

std::string text(const GUID& g) {
    // 38 characters for a braced GUID (32 hex digits, 4 dashes, 2 braces) plus the terminating
    // zero.
    char buf[39];
    orlix::com::guidToString(g, buf);
    return buf;
}

// Starts orlix-regsvr and returns without waiting, so that several can run at once. The argv
// entries point into args, which only has to outlive the posix_spawn call. A failed start gives
// -1, which waitExit passes on as a failure.
pid_t spawnRegsvr(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(REGSVR_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Passing environ hands the child the ORLIX_CLASSES value set in SetUp, so it writes to the
    // file the test reads.
    if (posix_spawn(&pid, REGSVR_PATH, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Gives the exit code, or -1 when the process never started, could not be waited for or was ended
// by a signal. A crash therefore can't pass for exit code 0.
int waitExit(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int regsvr(const std::vector<std::string>& args) { return waitExit(spawnRegsvr(args)); }

// Runs orlix-regsvr in another working directory.
int regsvrIn(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(REGSVR_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Changes the directory in the child only. The test process keeps its own, which all its
    // threads share.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, REGSVR_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? waitExit(pid) : -1;
}

// Each test runs against its own registry file.
class Activation : public ::testing::Test {
protected:
    // Points ORLIX_CLASSES at a file named after the running test, then initialises COM on the
    // test's own thread. The file itself is not created here, so each test starts with no registry
    // until something registers.
    void SetUp() override {
        file = (temp.path() / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".reg"))
                   .string();
        // Copied into a string before setenv runs, because the pointer getenv returns may not
        // survive a change to the variable.
        saved = std::getenv("ORLIX_CLASSES") ? std::getenv("ORLIX_CLASSES") : "";
        ::setenv("ORLIX_CLASSES", file.c_str(), 1);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override {
        // Balances the CoInitializeEx in SetUp; gtest runs both on the same thread.
        CoUninitialize();
        ::setenv("ORLIX_CLASSES", saved.c_str(), 1);
    }
    HRESULT create(int index, REFIID iid, void** out) {
        return CoCreateInstance(testClassId(index), nullptr, CLSCTX_ALL, iid, out);
    }
    orlix::test::TempDir temp{"orlix-activation"};
    std::string file, saved;
};

TEST_F(Activation, WithoutInitialisationCreationFails) {
    ASSERT_EQ(regsvr({modules()[0]}), 0);
    HRESULT hr = S_OK;
    // Starts non-null so that the check below proves the failing call cleared it.
    void* out = reinterpret_cast<void*>(1);
    // Needs a thread of its own, since SetUp has already initialised this one. Joining at once
    // makes hr and out readable without further locking.
    std::thread([&] { hr = CoCreateInstance(testClassId(0), nullptr, CLSCTX_ALL, IID_ITestCounter, &out); }).join();
    EXPECT_EQ(hr, CO_E_NOTINITIALIZED);
    EXPECT_EQ(out, nullptr);
    // Initialisation is counted per thread.
    std::thread([&] {
        EXPECT_EQ(CoInitializeEx(nullptr, 0), S_OK);
        // S_FALSE still adds to the thread's count. It goes 1, 2, then back to 1 after the first
        // CoUninitialize, so the creation that follows works; the second call takes it to 0.
        EXPECT_EQ(CoInitializeEx(nullptr, 0), S_FALSE);
        CoUninitialize();
        hr = CoCreateInstance(testClassId(0), nullptr, CLSCTX_ALL, IID_ITestCounter, &out);
        if (SUCCEEDED(hr)) static_cast<IUnknown*>(out)->Release();
        CoUninitialize();
    }).join();
    EXPECT_EQ(hr, S_OK);
}

// The helper a worker or pool thread runs its body in: creation works inside
// it, and the thread is left uninitialised afterwards, as a pool thread that
// runs the next task must be.
TEST_F(Activation, WithComInitialisesForTheBodyOnly) {
    ASSERT_EQ(regsvr({modules()[0]}), 0);
    HRESULT inside = E_FAIL, after = S_OK;
    std::thread([&] {
        // Wrapping alone runs nothing; the body runs at the call below. The same creation is then
        // repeated outside it on the same thread, where it must fail.
        auto body = orlix::com::WithCom([&] {
            void* out = nullptr;
            inside = create(0, IID_ITestCounter, &out);
            if (SUCCEEDED(inside)) static_cast<IUnknown*>(out)->Release();
        });
        body();
        void* out = nullptr;
        after = create(0, IID_ITestCounter, &out);
        if (SUCCEEDED(after)) static_cast<IUnknown*>(out)->Release();
    }).join();
    EXPECT_EQ(inside, S_OK);
    EXPECT_EQ(after, CO_E_NOTINITIALIZED);
}

TEST_F(Activation, CreatesRegisteredClassAndDispatchesIntoTheModule) {
    ASSERT_EQ(regsvr({modules()[0]}), 0);
    // Follows one object through its life: direct calls, a refused interface, late-bound access,
    // and then the module's own view of whether it can be unloaded.
    ITestCounter* counter = nullptr;
    ASSERT_EQ(create(0, IID_ITestCounter, reinterpret_cast<void**>(&counter)), S_OK);
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->put_Value(9), S_OK);
    LONG value = 0;
    counter->get_Value(&value);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(counter->Fail(1), E_UNEXPECTED) << "exception inside the module stays inside";

    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(counter->QueryInterface(IID_ITestMissing, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    // Invoke through IDispatch of the module's object.
    LPOLESTR names[1] = {const_cast<LPOLESTR>(u"value")};
    // Late binding takes two steps: the name is resolved to an id, and the id is then invoked as a
    // property read without arguments. The 9 stored through put_Value must come back in the
    // result.
    DISPID id = 0;
    ASSERT_EQ(counter->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS none{};
    ASSERT_EQ(counter->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.lVal, 9);

    // RTLD_NOLOAD returns a handle only if the library is already in the process, so this shows
    // that the creation above loaded it. The handle is an extra reference and is given back with
    // dlclose.
    void* module = ::dlopen(modules()[0].c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr) << "loaded by CoCreateInstance";
    auto canUnload = reinterpret_cast<HRESULT (*)()>(::dlsym(module, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_FALSE) << "an object is alive";
    // This is the last reference, hence 0. The module's answer changes from S_FALSE to S_OK only
    // because the object is gone, so the order of these checks matters.
    EXPECT_EQ(counter->Release(), 0u);
    EXPECT_EQ(canUnload(), S_OK);
    EXPECT_EQ(::dlsym(module, "_ZN5orlix3com10ModuleLock5countEv"), nullptr) << "only the entry points are exported";
    ::dlclose(module);

    // Any non-null pointer will do as the outer object, as aggregation is refused before it is
    // used.
    IUnknown* outer = reinterpret_cast<IUnknown*>(&result); // never called
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(testClassId(0), outer, CLSCTX_ALL, IID_ITestCounter, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(create(0, IID_ITestMissing, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // The class is registered and was created above; only the requested context differs, and it
    // leaves out the in-process server.
    EXPECT_EQ(CoCreateInstance(testClassId(0), nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCounter, &out),
              REGDB_E_CLASSNOTREG)
        << "no out-of-process servers";
}

TEST_F(Activation, ErrorsForUnregisteredMissingModuleAndGarbageRegistry) {
    void* out = reinterpret_cast<void*>(1);
    // Nothing has been registered in this test yet, so the registry file does not exist. The steps
    // that follow go from no file to a file without the class, then to entries whose module can't
    // be loaded, and last to a damaged file.
    EXPECT_EQ(create(5, IID_ITestCounter, &out), REGDB_E_CLASSNOTREG) << "no file at all";
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(regsvr({modules()[0]}), 0);
    EXPECT_EQ(create(5, IID_ITestCounter, &out), REGDB_E_CLASSNOTREG) << "class not in the file";

    ASSERT_EQ(reg::update(file,
                          [](reg::KeyStore& s) {
                              s.setDefault("CLSID\\" + text(testClassId(5)) + "\\InprocServer32",
                                           "/nonexistent/libOrlixGone.so");
                          }),
              S_OK);
    EXPECT_EQ(create(5, IID_ITestCounter, &out), CO_E_DLLNOTFOUND);

    const std::string notAModule = file + ".txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // path is registered and loaded.
    std::ofstream(notAModule) << "not a shared object";
    ASSERT_EQ(reg::update(file,
                          [&](reg::KeyStore& s) {
                              s.setDefault("CLSID\\" + text(testClassId(5)) + "\\InprocServer32", notAModule);
                          }),
              S_OK);
    EXPECT_EQ(create(5, IID_ITestCounter, &out), CO_E_DLLNOTFOUND);

    // Class 0 was registered further up, and this overwrites the file. %ZZ is no valid escape, and
    // one bad line discards the whole file, so even the key named before it is not found.
    std::ofstream(file, std::ios::trunc) << "ORLIX-CLASSES 1\n[CLSID\\" << text(testClassId(0)) << "]\n@=%ZZ\n";
    EXPECT_EQ(create(0, IID_ITestCounter, &out), REGDB_E_CLASSNOTREG) << "a damaged file reads as empty";
    EXPECT_EQ(CoCreateInstance(testClassId(0), nullptr, CLSCTX_ALL, IID_ITestCounter, nullptr), E_POINTER);
}

TEST_F(Activation, RegistrationWritesTheClassProgIdTypeLibAndAppIdKeys) {
    // The registered path is compared as text, so the expected one must be absolute and free of
    // symbolic links too.
    const std::string path = std::filesystem::canonical(modules()[0]).string();
    ASSERT_EQ(regsvr({modules()[0]}), 0);
    const reg::KeyStore s = reg::load(file);
    const std::string cls = "CLSID\\" + text(testClassId(0));
    EXPECT_EQ(s.getDefault(cls), "CTestCounter0 Object");
    EXPECT_EQ(s.getDefault(cls + "\\ProgID"), "OrlixComTest0.Counter.1");
    EXPECT_EQ(s.getDefault(cls + "\\VersionIndependentProgID"), "OrlixComTest0.Counter");
    EXPECT_EQ(s.getDefault(cls + "\\InprocServer32"), path);
    EXPECT_EQ(s.getValue(cls + "\\InprocServer32", "ThreadingModel"), "apartment");
    EXPECT_TRUE(s.hasKey(cls + "\\Programmable"));
    EXPECT_EQ(s.getDefault(cls + "\\TypeLib"), text(testLibId(0)));
    EXPECT_EQ(s.getDefault("OrlixComTest0.Counter.1"), "CTestCounter0 Object");
    EXPECT_EQ(s.getDefault("OrlixComTest0.Counter.1\\CLSID"), text(testClassId(0)));
    EXPECT_EQ(s.getDefault("OrlixComTest0.Counter"), "CTestCounter0 Object");
    EXPECT_EQ(s.getDefault("OrlixComTest0.Counter\\CLSID"), text(testClassId(0)));
    // The names form a chain: the version-independent name leads through CurVer to the versioned
    // one, and both also lead straight to the class id.
    EXPECT_EQ(s.getDefault("OrlixComTest0.Counter\\CurVer"), "OrlixComTest0.Counter.1");
    EXPECT_EQ(s.getDefault("TypeLib\\" + text(testLibId(0)) + "\\1.0"), "OrlixComTest0 1.0 Type Library");
    EXPECT_EQ(s.getDefault("AppID\\" + text(testAppId(0))), "OrlixComTest0");
    EXPECT_EQ(s.getValue("AppID\\OrlixComTest0.DLL", "AppID"), text(testAppId(0)));

    // A module named by a relative path is registered under its absolute path.
    const std::filesystem::path module(path);
    // The "./" name only resolves from the module's own directory, which is why the child is
    // started there. Registering again over the existing keys must leave the same absolute path.
    ASSERT_EQ(regsvrIn(module.parent_path().string(), {"./" + module.filename().string()}), 0);
    EXPECT_EQ(reg::load(file).getDefault(cls + "\\InprocServer32"), path);
}

TEST_F(Activation, TwoModulesKeepDistinctAppIdKeysAndUnregisteringOneLeavesTheOther) {
    ASSERT_EQ(regsvr({modules()[0]}), 0);
    ASSERT_EQ(regsvr({modules()[1]}), 0);
    // A KeyStore is a snapshot of the file. It has to be loaded again after the next regsvr run to
    // show what that changed.
    reg::KeyStore s = reg::load(file);
    EXPECT_EQ(s.getValue("AppID\\OrlixComTest0.DLL", "AppID"), text(testAppId(0)));
    EXPECT_EQ(s.getValue("AppID\\OrlixComTest1.DLL", "AppID"), text(testAppId(1)));
    EXPECT_NE(testAppId(0), testAppId(1));

    // Removes module 0's class, both its program names and its type library. Everything belonging
    // to module 1 must stay, and the creation at the end proves that it still works.
    ASSERT_EQ(regsvr({"-u", modules()[0]}), 0);
    s = reg::load(file);
    EXPECT_FALSE(s.hasKey("CLSID\\" + text(testClassId(0))));
    EXPECT_FALSE(s.hasKey("OrlixComTest0.Counter.1"));
    EXPECT_FALSE(s.hasKey("OrlixComTest0.Counter"));
    EXPECT_FALSE(s.hasKey("TypeLib\\" + text(testLibId(0))));
    EXPECT_TRUE(s.hasKey("AppID\\OrlixComTest0.DLL")) << "AppID keys are never removed";
    EXPECT_TRUE(s.hasKey("AppID\\" + text(testAppId(0))));
    EXPECT_TRUE(s.hasKey("CLSID\\" + text(testClassId(1))));
    EXPECT_TRUE(s.hasKey("OrlixComTest1.Counter\\CurVer"));
    EXPECT_EQ(s.getValue("AppID\\OrlixComTest1.DLL", "AppID"), text(testAppId(1)));

    void* out = nullptr;
    EXPECT_EQ(create(0, IID_ITestCounter, &out), REGDB_E_CLASSNOTREG);
    ASSERT_EQ(create(1, IID_ITestCounter, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
}

TEST_F(Activation, EightRegsvrProcessesAtOnceLoseNoKey) {
    const auto all = modules();
    // The loop below checks indices 0 to 7, so the list must hold exactly eight modules.
    ASSERT_EQ(all.size(), 8u);
    for (int round = 0; round < 3; ++round) {
        // Each round starts without a file, so the processes also compete to create it.
        std::filesystem::remove(file);
        std::vector<pid_t> pids;
        // All are started before the first is waited for; waiting inside this loop would run them
        // one after another and test nothing.
        for (const auto& m : all) pids.push_back(spawnRegsvr({m}));
        for (pid_t pid : pids) EXPECT_EQ(waitExit(pid), 0);
        const reg::KeyStore s = reg::load(file);
        // An update that read the file before another process wrote it, and saved afterwards,
        // would drop that process's keys and show up here as a missing one.
        for (int i = 0; i < 8; ++i) {
            const std::string n = std::to_string(i);
            EXPECT_TRUE(s.hasKey("CLSID\\" + text(testClassId(i)) + "\\InprocServer32")) << round << "/" << i;
            EXPECT_TRUE(s.hasKey("OrlixComTest" + n + ".Counter\\CurVer")) << round << "/" << i;
            EXPECT_TRUE(s.hasKey("AppID\\OrlixComTest" + n + ".DLL")) << round << "/" << i;
        }
    }
}

TEST_F(Activation, ThreadsCreatingAtOnceShareOneModule) {
    ASSERT_EQ(regsvr({modules()[3]}), 0);
    std::atomic<int> created{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Initialisation counts per thread, so the one in SetUp does not cover these workers.
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            for (int i = 0; i < 50; ++i) {
                ITestCounter* counter = nullptr;
                if (create(3, IID_ITestCounter, reinterpret_cast<void**>(&counter)) == S_OK) {
                    counter->put_Value(i);
                    // Released before the thread calls CoUninitialize, so no object outlives its
                    // thread's initialisation.
                    counter->Release();
                    ++created;
                }
            }
            CoUninitialize();
        });
    for (auto& th : threads) th.join();
    // Failed creations are not reported in the threads; they show as a total below 8 * 50 = 400.
    EXPECT_EQ(created.load(), 8 * 50);
}

TEST_F(Activation, RegsvrReportsFailures) {
    EXPECT_NE(regsvr({}), 0);
    EXPECT_NE(regsvr({"/nonexistent/libNothing.so"}), 0);
    EXPECT_NE(regsvr({REGSVR_PATH}), 0) << "an executable has no DllRegisterServer";
    // The bad path comes first on purpose: the run must go on to the good module and still end
    // with a failure code.
    EXPECT_NE(regsvr({"/nonexistent/libNothing.so", modules()[2]}), 0);
    EXPECT_TRUE(reg::load(file).hasKey("CLSID\\" + text(testClassId(2)))) << "the good module is still registered";
    // This module aborts in a static constructor, before any of its functions can be called. The
    // module after it must still be registered, so the abort may not end the whole run.
    EXPECT_NE(regsvr({CRASHING_MODULE, modules()[4]}), 0);
    EXPECT_TRUE(reg::load(file).hasKey("CLSID\\" + text(testClassId(4)))) << "registered after a module that crashed";
}

} // namespace
