// The 17 functions as scripts call them: argument checks and their exact messages,
// failure styles, result kinds, and the upload and file mapping of the server state.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "kw/functions/crypto/crypto_functions.hpp"
#include "kw/host/server_state.hpp"
#include "kw/script/engine.hpp"
#include "kw/script/registry.hpp"
#include "kw/values/array.hpp"
#include "kw/values/error.hpp"
#include "kw/values/function_info.hpp"
#include "kw/values/utf.hpp"
#include "test_support.hpp"

namespace kw::functions::crypto {
namespace {

using kw::values::u16;
using kw::values::utf16ToUtf8;

// The group is built by the lambda on the first call and kept for the whole process, so
// registration runs once and the tests of this file share one group. It goes through a pointer
// because the group is made on the heap and handed out by reference.
kw::script::TKwFunctionGroup& cryptoGroup() {
    static const std::unique_ptr<kw::script::TKwFunctionGroup> group = [] {
        auto g = std::make_unique<kw::script::TKwFunctionGroup>();
        registerCryptoFunctions(*g);
        return g;
    }();
    return *group;
}

// The output of a script, or "ERROR: " + the message it raised.
std::string run(std::string_view script) {
    // Each script gets an engine of its own, so variables set by one script cannot reach the next
    // one.
    kw::script::TKwScriptEngine engine;
    engine.FunctionGroup = &cryptoGroup();
    engine.UseHostLimits();
    try {
        // Compiling sits inside the try block as well, so an error raised while compiling comes
        // back as text just like one raised while running. Exceptions other than KwError pass
        // through and fail the test.
        const auto compiled = engine.Compile(u16(script));
        return utf16ToUtf8(engine.ExecuteToText(nullptr, *compiled));
    } catch (const kw::values::KwError& e) {
        return std::string("ERROR: ") + e.what();
    }
}

// The value one call of a function leaves, called the way the engine calls it.
kw::values::Value invoke(std::u16string name, std::initializer_list<kw::values::Value> args) {
    // Output text cannot show whether a result is a LargeInt or a string, so this helper builds
    // the call by hand and returns the value itself. The PARAMS array is created even for a call
    // without arguments.
    auto call = kw::values::TKwFunctionInfo::create(std::move(name));
    kw::values::TKwArray* params = call->NewArray(u"PARAMS");
    for (const kw::values::Value& v : args) params->Add(v);
    kw::script::TKwCommandInfo info;
    info.group = &cryptoGroup();
    kw::values::TKwValue result;
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // Value does not allow.
    EXPECT_TRUE(cryptoGroup().Call_Execute(info, *call, result));
    return result.Get();
}

// The expected text is a std::string rather than a literal so that a case can hold text built at
// run time, such as a path containing today's date.
struct Case {
    const char* script;
    std::string expected;
};

// The scripts run in the order of the list, which matters where they write files that the test
// inspects afterwards. A mismatch does not stop the loop, and the script text is printed to
// identify the case.
void checkAll(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(run(c.script), c.expected) << c.script;
}

// A server root in a temporary folder, published while the test runs.
class ServerRootTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so every test starts with an empty
    // folder and a state of its own. Only "res" is made here; the upload folder is left for the
    // function under test to create.
    void SetUp() override {
        std::filesystem::create_directories(dir_.path() / "res");
        auto state = std::make_shared<kw::server::ServerState>();
        state->root = dir_.path();
        // The "*" entry is what lets a script path such as "/abc.txt" reach res/abc.txt below the
        // root.
        state->config.hosts = {u"*=./res", u"/cache=./cache"};
        // The folder part is written with a backslash on purpose: the tests then expect the files
        // in "upload" below the root, so the separator has to be converted.
        state->config.upload = u"/upload=.\\upload";
        // This text reappears in the issuer claim that the Jwt test looks for.
        state->serverVer = u"3.0";
        kw::server::publishServerState(state);
    }
    // An empty state replaces the published one before dir_ is destroyed, so later tests do not
    // find a root that points to a removed folder.
    void TearDown() override { kw::server::publishServerState(std::make_shared<kw::server::ServerState>()); }
    // Works on a copy of the published state and publishes that copy, so root, hosts and serverVer
    // stay as SetUp made them and the object already published is not changed under a reader. Call
    // it after SetUp, since it starts from the current state.
    void useUploadLine(std::u16string line) {
        auto state = std::make_shared<kw::server::ServerState>(*kw::server::serverState());
        state->config.upload = std::move(line);
        kw::server::publishServerState(state);
    }
    // The date is taken in local time and has eight digits, for example 20250309, because that is
    // the folder name the upload tests expect. The buffer of 16 leaves room for the digits and the
    // terminator.
    static std::string today() {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char text[16];
        std::strftime(text, sizeof text, "%Y%m%d", &local);
        return text;
    }
    // Being a member, the folder outlives TearDown and is removed with its contents when the
    // fixture is destroyed.
    testing::TempDir dir_;
};

// The loop finds a missing name and the size check finds an extra one, so adding a function means
// changing both. The last line looks up "blowfish" although "BlowFish" is in the list, which shows
// that lookup ignores case.
TEST(CryptoFunctions, AllSeventeenAreRegistered) {
    for (const char* name :
         {"AES", "DES", "BlowFish", "BASE64", "Base64ToFile", "MD5", "FileMD5", "FileSHA1", "Hmac", "Hash", "BCrypt",
          "BCryptCheck", "WxDecryptMsg", "WxEncryptMsg", "Jwt", "JwtCheck", "Snowflake"}) {
        EXPECT_TRUE(cryptoGroup().FunctionExists(u16(name))) << name;
    }
    EXPECT_EQ(cryptoGroup().Functions().size(), 17u);
    EXPECT_TRUE(cryptoGroup().FunctionExists(u"blowfish"));
}

// Thirteen functions have a usage message of their own. MD5, FileMD5, FileSHA1 and Snowflake do
// not appear here; other tests call them with no arguments or with surplus ones and get a result.
TEST(CryptoFunctions, ParameterErrors) {
    // The messages are compared in full, so a changed space or letter case fails the test. The
    // function name in a message need not match the registered spelling: Hash reports as "HASH"
    // and BASE64 as "Base64".
    const std::string aes =
        "ERROR: ES:AES:Parameter error! format:aes(content,key,ECB_CBC true|false,KeyBit 128|192|256,Encrypt "
        "true|false); example:aes('123456','key',true,128,true);";
    const std::string des =
        "ERROR: ES:DES:Parameter error! format:des(content,key[,true|false]); example:des('123456','key');";
    const std::string blowfish =
        "ERROR: ES:BlowFish:Parameter error! format:blowfish(content,key[,encode[,mode[,format]]]); "
        "params:Text,Text[,Boolean(True/False)[,Text(ECB/CBC)[,Text(Hex/Base64)]]] "
        "example:blowfish('123456','key',true,'ecb','hex');";
    const std::string hash =
        "ERROR: ES:HASH:Parameter error! format:hash(content,algorithm[,format]); "
        "params:Text,Text(SHA224/SHA256/SHA384/SHA512/SHA512_224/SHA512_256/SHA1/MD5)[,Text(Hex/Base64)] "
        "example:hash('123456','md5','hex');";
    const std::string hmac =
        "ERROR: ES:HMAC:Parameter error! format:hmac(content,key,algorithm[,format]); "
        "params:Text,Text,Text(SHA224/SHA256/SHA384/SHA512/SHA512_224/SHA512_256/SHA1/MD5)[,Text(Hex/Base64)] "
        "example:hmac('123456','key','md5','hex');";
    const std::string base64 =
        "ERROR: ES:Base64:Parameter error! format:base64(content[,encoding true|false]); "
        "example:base64('123456',true);";
    const std::string bcrypt = "ERROR: ES:BCrypt:Parameter error! format:bcrypt(value); example:bcrypt('test');";
    const std::string bcryptCheck =
        "ERROR: ES:BCryptCheck:Parameter error! format:BCryptCheck(text,password); "
        "example:bcryptCheck('admin','$2a$11$Lr8dWq2Ne5Tb0Yk7Hs3JmeVc1Xg6Pf4Zu.Ao/Ei8Rt2Qw5Sy7Dn3K');";
    const std::string wxDecrypt =
        "ERROR: ES:WxDecryptMsg:Parameter error! "
        "format:WxDecryptMsg(sToken,sTimestamp,sNonce,sEchoStr,sMsg_signature,sCorpid,sEncodingAESKey);";
    const std::string wxEncrypt =
        "ERROR: ES:WxEncryptMsg:Parameter error! format:WxEncryptMsg(sMsg,sToken,sCorpid,sEncodingAESKey);";
    const std::string jwt =
        "ERROR: ES:Jwt:Parameter error! format:jwt(key,expand,days); example:jwt('test','script',7);";
    const std::string jwtCheck =
        "ERROR: ES:JwtCheck:Parameter error! format:jwtcheck(key,token); example:jwtcheck('test','base64...');";
    const std::string toFile = "ERROR: ES:Base64ToFile:Parameter error! format:base64tofile(base64,filename);";
    // The cases cover too few arguments, too many, and a wrong kind at a given position. Kinds are
    // not converted: 1 is no Boolean, and the key size may be neither 128.0 nor '128'.
    checkAll({
        {"<? AES('a','k',TRUE,128) ?>", aes},
        {"<? AES('a','k',TRUE,128,TRUE,1) ?>", aes},
        {"<? AES(123,'k',TRUE,128,TRUE) ?>", aes},
        {"<? AES('a','k',1,128,TRUE) ?>", aes},
        {"<? AES('a','k',TRUE,128.0,TRUE) ?>", aes},
        {"<? AES('a','k',TRUE,'128',TRUE) ?>", aes},
        {"<? DES('a') ?>", des},
        {"<? DES('a','k','x') ?>", des},
        {"<? DES('a','k',TRUE,TRUE) ?>", des},
        {"<? DES('a',1) ?>", des},
        {"<? BlowFish('a') ?>", blowfish},
        {"<? BlowFish('a','k',1) ?>", blowfish},
        {"<? BlowFish('a','k',TRUE,1) ?>", blowfish},
        {"<? BlowFish('a','k',TRUE,'ecb',FALSE) ?>", blowfish},
        {"<? BlowFish('a','k',TRUE,'ecb','hex','x') ?>", blowfish},
        {"<? Hash('a') ?>", hash},
        {"<? Hash(1,'md5') ?>", hash},
        {"<? Hash('a','md5',TRUE) ?>", hash},
        {"<? Hmac('a','k') ?>", hmac},
        {"<? Hmac('a','k','md5','hex','x') ?>", hmac},
        {"<? Hmac('a',1,'md5') ?>", hmac},
        {"<? BASE64() ?>", base64},
        {"<? BASE64(1) ?>", base64},
        {"<? BASE64('a','b') ?>", base64},
        {"<? BCrypt() ?>", bcrypt},
        {"<? BCrypt(1) ?>", bcrypt},
        {"<? BCryptCheck('a') ?>", bcryptCheck},
        {"<? WxDecryptMsg('a','b','c','d','e','f') ?>", wxDecrypt},
        {"<? WxEncryptMsg('a','b','c',4) ?>", wxEncrypt},
        {"<? Jwt('k','{}','7') ?>", jwt},
        {"<? Jwt('k','{}') ?>", jwt},
        {"<? JwtCheck('k') ?>", jwtCheck},
        {"<? Base64ToFile('a') ?>", toFile},
    });
}

// Each cipher is tested by a round trip through scripts, then by its error messages. The output of
// the first call is pasted into the script of the second, which works because hex and Base64
// contain no quote characters.
TEST(CryptoFunctions, Ciphers) {
    // Six bytes of text fill one 16-byte AES block, which makes 32 hex digits.
    const std::string hex = run("<? AES('123456','key',TRUE,128,TRUE) ?>");
    ASSERT_EQ(hex.size(), 32u);
    // AES leaves its zero padding in the decrypted text: 6 characters and 10 NULs make up the 16
    // bytes of the block.
    EXPECT_EQ(run("<? AES('" + hex + "','key',TRUE,128,FALSE) ?>"), std::string("123456") + std::string(10, '\0'));
    // A key size of 100 gives the same output as 256, so a number that is no AES key size is
    // treated as 256 rather than refused.
    const std::string cbc = run("<? AES('中文','key',FALSE,100,TRUE) ?>");
    EXPECT_EQ(cbc, run("<? AES('中文','key',FALSE,256,TRUE) ?>"));
    // Only the first 6 bytes are compared, two characters of three UTF-8 bytes each, because the
    // zero padding follows them.
    EXPECT_EQ(run("<? AES('" + cbc + "','key',FALSE,256,FALSE) ?>").substr(0, 6), "中文");
    // The trailing spaces have to survive the round trip, and leaving out the third argument has
    // to mean the same as TRUE. Unlike AES, DES returns the text without padding.
    const std::string des = run("<? DES('ab  ','k') ?>");
    EXPECT_EQ(des, run("<? DES('ab  ','k',TRUE) ?>"));
    EXPECT_EQ(run("<? DES('" + des + "','k',FALSE) ?>"), "ab  ");
    // The text holds a lone line feed (# 10), yet the round trip gives back a carriage return and
    // a line feed. The mode and format names are spelled in different cases on the two calls to
    // show that case does not matter.
    const std::string bf = run("<? $t := 'line1' # 10; $t := $t + 'line2'; BlowFish($t,'key',TRUE,'CBC','Base64') ?>");
    EXPECT_EQ(run("<? BlowFish('" + bf + "','key',FALSE,'cbc','BASE64') ?>"), "line1\r\nline2");
    // With mode and format left out the output is upper-case hex. The 8 bytes of input already
    // fill a Blowfish block and still produce 16 bytes, hence 32 digits, so a full block grows by
    // another one.
    const std::string bfHex = run("<? BlowFish('12345678','key') ?>");
    EXPECT_EQ(bfHex.size(), 32u);
    EXPECT_EQ(bfHex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(run("<? BlowFish('" + bfHex + "','key',FALSE) ?>"), "12345678");
    // 'zz' fails in the hex decoder, while '0011' decodes to 2 bytes and fails later because that
    // is no whole block. Empty text is no error and gives empty text. The long Blowfish key has 57
    // characters, one above the limit, and the empty key lies just below the lower limit.
    checkAll({
        {"<? AES('zz','k',TRUE,128,FALSE) ?>", "ERROR: ES:AES:Error: not a Hex String"},
        {"<? AES('0011','k',TRUE,128,FALSE) ?>", "ERROR: ES:AES:Invalid buffer size for decryption"},
        {"<? AES('','k',TRUE,128,TRUE) ?>", ""},
        {"<? DES('zz','k',FALSE) ?>", "ERROR: ES:DES:Error: not a Hex String"},
        {"<? DES('ab' # 0,'k') ?>", "ERROR: ES:DES:Error: the last char is NULL char."},
        {"<? BlowFish('x','') ?>", "ERROR: ES:BlowFish:Key must be between 1 and 56 bytes"},
        {"<? BlowFish('x','123456789012345678901234567890123456789012345678901234567') ?>",
         "ERROR: ES:BlowFish:Key must be between 1 and 56 bytes"},
        {"<? BlowFish('0011','key',FALSE) ?>", "ERROR: ES:BlowFish:Input not valid - too short"},
        {"<? BlowFish('','key',FALSE) ?>", ""},
    });
}

// The cases pin the lenient rules. MD5 joins its arguments, so 'a','bc' equals 'abc', and takes
// the number 123 as the text "123". An algorithm that is not known ('md4', 'anything') falls back
// to MD5, and a format that is not known ('b64') to hex. Base64 decoding skips blanks and line
// breaks and accepts the surplus "==". '/w==' is the single byte FF, which is not valid UTF-8, so
// decoding it to text raises an error.
TEST(CryptoFunctions, DigestsAndBase64) {
    checkAll({
        {"<? MD5() ?>", "d41d8cd98f00b204e9800998ecf8427e"},
        {"<? MD5('abc') ?>", "900150983cd24fb0d6963f7d28e17f72"},
        {"<? MD5('a','bc') ?>", "900150983cd24fb0d6963f7d28e17f72"},
        {"<? MD5(123) ?>", "202cb962ac59075b964b07152d234b70"},
        {"<? MD5('中') ?>", "aed1dfbc31703955e64806b799b67645"},  // of E4 B8 AD, as md5sum gives it
        {"<? Hash('123456','MD5','hex') ?>", "e10adc3949ba59abbe56e057f20f883e"},
        {"<? Hash('123456','Md5') ?>", "e10adc3949ba59abbe56e057f20f883e"},
        {"<? Hash('123456','md4') ?>", "e10adc3949ba59abbe56e057f20f883e"},
        {"<? Hash('abc','SHA256','b64') ?>", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"<? Hash('abc','sha1','BASE64') ?>", "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
        {"<? Hmac('what do ya want for nothing?','Jefe','sha256') ?>",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"<? Hmac('what do ya want for nothing?','Jefe','anything','hex') ?>", "750c783e6ab0b503eaa86e310a5db738"},
        {"<? BASE64('中') ?>", "5Lit"},
        {"<? BASE64('foobar',TRUE) ?>", "Zm9vYmFy"},
        {"<? BASE64('5Lit',FALSE) ?>", "中"},
        {"<? $t := 'Zm9v Ym' # 13; $t := $t # 10; BASE64($t + 'Fy==',FALSE) ?>", "foobar"},
        {"<? BASE64('/w==',FALSE) ?>",
         "ERROR: ES:Base64:No mapping for the Unicode character exists in the target multi-byte code page"},
    });
    // SHA-512 gives 64 bytes, which is 22 Base64 groups of 4, so 88 characters. That is longer
    // than the 64 or 76 columns at which encoders commonly wrap, so a line break would show here.
    const std::string sha512 = run("<? Hash('123456','sha512','base64') ?>");
    EXPECT_EQ(sha512.size(), 88u);
    EXPECT_EQ(sha512.find_first_of("\r\n"), std::string::npos);
    // 100 bytes become 136 characters, again long enough to reveal wrapping.
    EXPECT_EQ(run("<? BASE64('" + std::string(100, 'x') + "') ?>").find_first_of("\r\n"), std::string::npos);
}

// Runs on the fixture because the script paths are resolved through the hosts of the published
// state.
TEST_F(ServerRootTest, FileDigestsThroughThePathMapping) {
    testing::writeFile((dir_.path() / "res" / "abc.txt").string(), "abc");
    // A folder, so that '/sub' names something that exists but has no file content to digest.
    std::filesystem::create_directories(dir_.path() / "res" / "sub");
    // The path arguments are joined as in MD5, and a leading backslash works like a slash. A
    // missing file, a folder and a call without arguments all give empty text instead of an error,
    // so scripts cannot tell them apart.
    checkAll({
        {"<? FileMD5('/abc.txt') ?>", "900150983cd24fb0d6963f7d28e17f72"},
        {"<? FileSHA1('\\abc.txt') ?>", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"<? FileMD5('/ab','c.txt') ?>", "900150983cd24fb0d6963f7d28e17f72"},
        {"<? FileMD5('/missing.txt') ?>", ""},
        {"<? FileSHA1('/sub') ?>", ""},
        {"<? FileMD5() ?>", ""},
        {"<? FileMD5('/../abc.txt') ?>", "900150983cd24fb0d6963f7d28e17f72"},  // ".." segments are dropped
    });
}

// The function returns the URL path of the stored file, while the checks below look at the same
// file on disk.
TEST_F(ServerRootTest, Base64ToFileWritesIntoTheDateFolder) {
    const std::string date = today();
    const std::filesystem::path folder = dir_.path() / "upload" / date;
    // Only the last part of the name is kept, whether slashes or backslashes separate it, so
    // '../../escape.txt' is stored as escape.txt in the date folder. When nothing usable is left,
    // as with '..', 'dir/' or '', the result is the plain text "error" and no exception is raised.
    checkAll({
        {"<? Base64ToFile('aGVsbG8=','a.png') ?>", "/upload/" + date + "/a.png"},
        {"<? Base64ToFile('','empty.txt') ?>", "/upload/" + date + "/empty.txt"},
        {"<? Base64ToFile('d29ybGQ=','../../escape.txt') ?>", "/upload/" + date + "/escape.txt"},
        {"<? Base64ToFile('d29ybGQ=','sub\\inner.txt') ?>", "/upload/" + date + "/inner.txt"},
        {"<? Base64ToFile('aGVsbG8=','..') ?>", "error"},
        {"<? Base64ToFile('aGVsbG8=','dir/') ?>", "error"},
        {"<? Base64ToFile('aGVsbG8=','') ?>", "error"},
    });
    EXPECT_EQ(testing::readFile((folder / "a.png").string()), "hello");
    EXPECT_TRUE(std::filesystem::exists(folder / "empty.txt"));
    // Empty content still creates a file, one of zero bytes, and returns its path like any other.
    EXPECT_EQ(std::filesystem::file_size(folder / "empty.txt"), 0u);
    EXPECT_EQ(testing::readFile((folder / "escape.txt").string()), "world");
    EXPECT_FALSE(std::filesystem::exists(dir_.path().parent_path() / "escape.txt"));
    // A second write replaces the file, and no temporary file stays behind.
    run("<? Base64ToFile('Ynll','a.png') ?>");
    EXPECT_EQ(testing::readFile((folder / "a.png").string()), "bye");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The order of a directory_iterator is unspecified, so the names are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    // Comparing the full listing also shows that the refused names left nothing in this folder.
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "empty.txt", "escape.txt", "inner.txt"}));
}

TEST_F(ServerRootTest, Base64ToFileUsesTheConfiguredUploadLine) {
    // The left side of the line becomes the prefix of the returned path and the right side the
    // folder below the root. Nothing has created "store" before this call, so the function makes
    // both it and the date folder.
    useUploadLine(u"/files=./store");
    EXPECT_EQ(run("<? Base64ToFile('eA==','x.bin') ?>"), "/files/" + today() + "/x.bin");
    EXPECT_EQ(testing::readFile((dir_.path() / "store" / today() / "x.bin").string()), "x");
    // A folder that cannot be made (its parent is missing) is reported.
    useUploadLine(u"/files=./missing/store");
    const std::string out = run("<? Base64ToFile('eA==','x.bin') ?>");
    // rfind with position 0 tests for a prefix: it gives 0 only if the text starts with it. The
    // rest of the message is left open and printed on failure.
    EXPECT_EQ(out.rfind("ERROR: ES:Base64ToFile:Cannot create folder ", 0), 0u) << out;
}

// Errors of this function arrive without the "ES:<name>:" prefix that the other functions put in
// front, as the last case shows.
TEST(CryptoFunctions, BCryptPassesItsErrorsUnchanged) {
    const std::string hash = run("<? BCrypt('test') ?>");
    // The hash is pasted into the next script and cut with substr, so the test stops here if its
    // length is wrong.
    ASSERT_EQ(hash.size(), 60u);
    EXPECT_EQ(hash.substr(0, 4), "$2a$");
    EXPECT_EQ(run("<? BCryptCheck('test','" + hash + "') ?>"), "T");
    // The two digits after "$2a$" are the cost. Cost 05 is checked normally, and cost 03 raises an
    // error because it lies below 4. Text that is no hash at all only answers "F".
    checkAll({
        {"<? BCryptCheck('U*U','$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW') ?>", "T"},
        {"<? BCryptCheck('U*U','garbage') ?>", "F"},
        {"<? BCryptCheck('U*U','$2a$03$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW') ?>",
         "ERROR: BCrypt cost factor must be between 4..31 (3)"},
    });
}

TEST(CryptoFunctions, WeChatMessages) {
    // The second case differs from the first only in the letter case of the corp id. This failure,
    // like the short AES key in the third case, reaches the script as empty text and not as an
    // error.
    checkAll({
        {"<? WxDecryptMsg('QDG6eK','1409659589','263014780',"
         "'P9nAzCzyDtyTWESHep1vC5X9xho/qYX3Zpb4yKa9SKld1DsH3Iyt3tP3zNdtp+4RPcs8TgAE7OaBO+FZXvnaqQ==',"
         "'5c45ff5e21c57e6ad56bac8758b79b1d9ac89fd3','wx5823bf96d3bd56c7','jWmYm7qr5nMoAUwZRjGtBxmz3KA1tkAj3ykkR6q2B2C'"
         ") ?>",
         "1616140317555161061"},
        {"<? WxDecryptMsg('QDG6eK','1409659589','263014780',"
         "'P9nAzCzyDtyTWESHep1vC5X9xho/qYX3Zpb4yKa9SKld1DsH3Iyt3tP3zNdtp+4RPcs8TgAE7OaBO+FZXvnaqQ==',"
         "'5c45ff5e21c57e6ad56bac8758b79b1d9ac89fd3','WX5823BF96D3BD56C7','jWmYm7qr5nMoAUwZRjGtBxmz3KA1tkAj3ykkR6q2B2C'"
         ") ?>",
         ""},
        {"<? WxEncryptMsg('m','t','id','short') ?>", ""},
    });
    // The reply contains random parts, so only its fixed beginning can be compared here.
    const std::string xml =
        run("<? WxEncryptMsg('hello','QDG6eK','wx5823bf96d3bd56c7','jWmYm7qr5nMoAUwZRjGtBxmz3KA1tkAj3ykkR6q2B2C') ?>");
    EXPECT_EQ(xml.rfind("<xml><Encrypt><![CDATA[", 0), 0u) << xml;
}

// Needs the fixture because the issuer claim is built from the published server state.
TEST_F(ServerRootTest, JwtIssuesAndChecks) {
    const std::string token = run("<? Jwt('k','{\"uid\":7,\"name\":\"x\"}',7) ?>");
    // Two dots separate the three parts of a token. The cutting below relies on both, so the test
    // stops if they are not there.
    ASSERT_EQ(std::count(token.begin(), token.end(), '.'), 2) << token;
    // A wrong key, an empty token and one with the right number of dots but meaningless parts all
    // answer "F" rather than raising an error.
    EXPECT_EQ(run("<? JwtCheck('k','" + token + "') ?>"), "T");
    EXPECT_EQ(run("<? JwtCheck('other','" + token + "') ?>"), "F");
    EXPECT_EQ(run("<? JwtCheck('k','') ?>"), "F");
    EXPECT_EQ(run("<? JwtCheck('k','a.b.c') ?>"), "F");
    // The claims carry the server's caption and version as issuer.
    std::string claims = token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1);
    // JWT parts use the URL alphabet without padding. '-' and '_' are mapped back to '+' and '/',
    // and '=' is added until the length is a multiple of 4, so that the script's own BASE64 can
    // decode them.
    for (char& c : claims) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (claims.size() % 4 != 0) claims += '=';
    const std::string json = run("<? BASE64('" + claims + "',FALSE) ?>");
    // The number 7 from the script's JSON comes back as the string "7". The custom claims follow
    // the issuer in their given order and end the object; whatever stands before "sub" is not
    // compared.
    EXPECT_NE(json.find(R"("sub":"User Claims","iss":"Kwelbrix 3.0","uid":"7","name":"x"})"), std::string::npos)
        << json;
}

TEST(CryptoFunctions, Snowflake) {
    // Called through invoke because the kind of the result is under test, and text output would
    // not show it.
    const kw::values::Value id = invoke(u"Snowflake", {});
    EXPECT_EQ(id.kind(), kw::values::kw_LargeInt);
    // 1023 covers ten bits, the datacenter and worker numbers together, so both must default to 0.
    EXPECT_EQ((id.GetLargeInt() >> 12) & 1023, 0);
    // The sign of a number is dropped: -3 is stored as 3, whereas masking the negative value with
    // 31 would give 29.
    const int64_t other =
        invoke(u"snowflake", {kw::values::Value::LargeInt(-3), kw::values::Value::LargeInt(5)}).GetLargeInt();
    EXPECT_EQ((other >> 17) & 31, 3);
    EXPECT_EQ((other >> 12) & 31, 5);
    // Holds even if both ids fall into one millisecond: the numbers 3 and 5 add 393216 + 20480 =
    // 413696, far more than the largest sequence of 4095.
    EXPECT_GT(other, id.GetLargeInt());
    // The range check applies after the sign is dropped, so -32 is refused and -31 accepted. The
    // ids change from run to run, so the valid calls are only compared with 0. The third argument
    // is not checked for its kind either.
    checkAll({
        {"<? Snowflake(32) ?>", "ERROR: ES:Snowflake:DatacenterID is 0..31"},
        {"<? Snowflake(-32) ?>", "ERROR: ES:Snowflake:DatacenterID is 0..31"},
        {"<? Snowflake(1, 40) ?>", "ERROR: ES:Snowflake:WorkerID is 0..31"},
        {"<? Snowflake(31, -31) > 0 ?>", "T"},
        {"<? Snowflake(1, 2, 'ignored') > 0 ?>", "T"},
    });
    // Arguments after the worker number are not read.
    const int64_t extra = invoke(u"Snowflake", {kw::values::Value::LargeInt(7), kw::values::Value::LargeInt(9),
                                                kw::values::Value::LargeInt(99)})
                              .GetLargeInt();
    EXPECT_EQ((extra >> 17) & 31, 7);
    EXPECT_EQ((extra >> 12) & 31, 9);
}

}  // namespace
}  // namespace kw::functions::crypto
