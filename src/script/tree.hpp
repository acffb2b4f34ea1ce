// The compiled form of a script: an immutable tree of nodes, built once by the compiler
// and walked by the executor as often as needed (loops, calls and CODE values evaluate
// the same nodes again). Every node that can fail at run time carries the row and column
// where the compiler stood when it built it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kw/values/value.hpp"
#include "operators.hpp"

namespace kw::script {

class TKwFunction;

enum class NodeKind : uint8_t {
    Constant,         // a literal value (text, number, Boolean)
    List,             // an array of elements (a block of statements or a bracket list)
    RecordList,       // a bracket list of named elements: builds a record
    Operation,        // "?": an operator, "." property access, NEW, NOT, RAISE
    IndexedProperty,  // "$.": a property name with a bracketed index, under "."
    If,               // "!" I
    Repeat,           // "!" R
    While,            // "!" W
    ForEach,          // "!" E
    For,              // "!" F
    FunctionDecl,     // "!" X
    Variable,         // "$": variable, reference ("@"), namespace word
    Assign,           // "$!"
    Code,             // "@": CODE, yields its expression unevaluated
    Call,             // a built-in function call
};

// How a node reads as an operand without running anything (set once the tree is
// complete): a constant, a variable without arguments and outside the namespaces, or
// "$a.N" on such a variable (a plain array index); anything else is evaluated.
enum class ReadForm : uint8_t { General, Constant, Variable, Element };

struct Node;
using NodePtr = std::unique_ptr<Node>;

struct NamedArg {
    std::u16string name;
    NodePtr value;  // never null (empty named elements are left out)
};

struct Node {
    NodeKind kind = NodeKind::Constant;
    Op op = Op::Unknown;       // Operation, Assign (Assign or the compound operation)
    bool reference = false;    // Variable: written with "@"
    bool brackets = false;     // Variable: a bracket followed the name
    bool hasParams = false;    // Variable/Call: positional arguments were given
    bool downTo = false;       // For: DOWNTO
    bool isNamespace = false;  // Variable: a namespace word
    bool isResult = false;     // Variable: the name reads RESULT (any case)
    bool resultExact = false;  // Variable: the name is written RESULT exactly (upper case)
    bool selfUpdate = false;   // Assign: "$v := $v <op> ..." on one plain variable
    ReadForm readForm = ReadForm::General;
    bool plainOperands = false;  // Operation: a binary operator on two operands of plain read forms
    uint32_t row = 0, col = 0;
    uint32_t depth = 1;    // height of the subtree (bounded by the compiler)
    uint32_t codeId = 0;   // Code/FunctionDecl: index of the code in the script's table
    uint32_t varSlot = 0;  // Call: index of the node's reusable call record in a run
    // Variable/For/FunctionDecl: the frame layout of the code the node was compiled in,
    // the slot of its name there, and the slot of its name among the top level's (the
    // globals), or -1 when no top-level code names it.
    uint32_t layout = 0;
    uint32_t frameSlot = 0;
    int32_t globalSlot = -1;
    bool constPath = false;      // Operation ".": every segment of the chain is a plain name
    bool pathMoves = false;      // Operation "." with constPath: a segment moves a dataset cursor
    int32_t constIndex = -1;     // Operation "." with constPath: the one segment as an array index (plain digits)
    const Node* base = nullptr;  // Operation "." with constPath: the node under the chain
    std::u16string path;         // Operation "." with constPath: the chain's path as written
    uint32_t nameHash = 0;       // Variable/For/FunctionDecl: case-folded hash of `name`
    kw::values::Value value;     // Constant: the value; Code: the value it yields
    // Operation: the operator as written; Variable/For/FunctionDecl: the name without
    // "$"/"@"; Variable namespace: the upper-cased word; IndexedProperty: the property
    // name; Operation "." with a plain property: the name; Call: the function name as
    // written; Operation NEW: the upper-cased type word.
    std::u16string text;
    std::u16string upper;                   // Variable: the name upper-cased; "." with constPath: the path upper-cased
    NodePtr x, y;                           // operands; If: x = THEN, y = ELSE; loops: x = body; For: a/b bounds
    NodePtr cond;                           // If/While/Repeat: the condition; ForEach: the collection
    NodePtr a, b;                           // For: start and end
    std::vector<NodePtr> items;             // List/Repeat statements/positional arguments
    std::vector<NamedArg> named;            // RecordList/named arguments
    const TKwFunction* function = nullptr;  // Call: resolved at compile time when decisive
};

// The variables of one function body (or of the top level): the names its code uses,
// one slot each, in order of first use, ASCII case ignored. PARAMS and RESULT always
// hold the first two slots. A frame of the function holds one value per slot; names
// the layout lacks (named arguments, code of other functions run in the frame) live
// beside the slots, found by name.
// The layout of a node whose name gets no slot (an empty name: every write of it fails
// as a record's would) and of a frame whose code is unknown; no frame or node matches them.
inline constexpr uint32_t kNoSlotLayout = UINT32_MAX - 1;
inline constexpr uint32_t kUnknownLayout = UINT32_MAX;

struct FrameLayout {
    static constexpr uint32_t kParamsSlot = 0;
    static constexpr uint32_t kResultSlot = 1;
    std::vector<std::u16string> names;
    std::vector<uint32_t> hashes;  // asciiIHash of each name
    // The slot of `name` (hashed with asciiIHash), or -1.
    int64_t find(std::u16string_view name, uint32_t hash) const noexcept;
};

// A compiled script: the top-level elements in text order (text segments and compiled
// code blocks; a block with several statements is a List node) and the table of code
// that values can refer to (CODE expressions and script-function bodies).
struct CompiledScript {
    std::vector<NodePtr> elements;
    std::vector<const Node*> codeTable;
    std::vector<uint32_t> codeLayouts;  // per code table entry: the layout of a function body
    std::vector<FrameLayout> layouts;   // layouts[0]: the top level's (the globals)
    // The call records the FUNCTION declarations with a body hold, and their code: a
    // value sharing one of them names that code (a record is copied before it changes
    // while the tree shares it).
    struct DeclaredFunction {
        const kw::values::Object* record;
        uint32_t codeId;
    };
    std::vector<DeclaredFunction> declaredFunctions;
    uint64_t serial = 0;     // unique per compilation: code values name their script by it
    uint32_t callSlots = 0;  // number of built-in call nodes (each keeps a call record)
};

}  // namespace kw::script
